// The built program on its own virtual X server, checked from outside the process: it gets through
// start-up, its top-level window "Velmora" appears at 1280x800, the page from the embedded table
// hands its network to the real back end (`set_network`, seen in the log) and draws its welcome
// screen, and the program ends when told to (SIGTERM), leaving nothing of its own running behind. The last capture of the window is
// written next to the test programs as program_window.png.
#include "tests/app/child_process.hpp"
#include "tests/app/temp_dir.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the suite runs in parallel under the sanitizers.
constexpr auto kStartWait = std::chrono::seconds(90);
constexpr auto kDrawWait = std::chrono::seconds(60);
constexpr auto kEndWait = std::chrono::seconds(30);

// Whether some process other than a zombie still belongs to process group `group`.
bool group_alive(pid_t group) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its closing parenthesis.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z') return true;
    }
    return false;
}

// Waits for child `pid` to end until `deadline`; its wait status, or nothing when it still runs.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A child in its own process group; the whole group is killed and the child reaped when this goes.
struct Child {
    pid_t pid = 0;
    bool reaped = false;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Asked to end first, so an X server removes its lock file and socket.
    ~Child() {
        if (pid <= 0) return;
        if (!reaped) {
            ::kill(-pid, SIGTERM);
            reaped = wait_until(pid, Clock::now() + std::chrono::seconds(10)).has_value();
        }
        ::kill(-pid, SIGKILL);
        if (!reaped) ::waitpid(pid, nullptr, 0);
    }
};

// Starts `argv` in a new process group with `env`; `out_fd` (when >= 0) becomes its standard output
// and `keep_fd` (when >= 0) stays open in it under the same number; standard error goes to `err_path`.
bool spawn(Child& child, std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int keep_fd,
           const fs::path& err_path, const fs::path& cwd) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);  // clears close-on-exec
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = ::posix_spawnp(&child.pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) child.pid = 0;
    return rc == 0;
}

// Reads `fd` into `text` until `done(text)` holds, the writer closes it or `deadline` passes.
template <class Done>
bool read_until(int fd, std::string& text, Clock::time_point deadline, Done done) {
    while (!done(text)) {
        if (Clock::now() >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// One capture of a window, top row first.
struct Capture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    const unsigned long bits = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / bits);
}

std::optional<Capture> capture(Display* display, Window window, int width, int height) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Capture shot;
    shot.width = width;
    shot.height = height;
    shot.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            shot.pixels.push_back({channel(p, image->red_mask), channel(p, image->green_mask),
                                   channel(p, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return shot;
}

bool write_png(const Capture& shot, const fs::path& path) {
    std::vector<guchar> bytes;
    bytes.reserve(shot.pixels.size() * 3);
    for (const auto& p : shot.pixels) {
        bytes.push_back(static_cast<guchar>(p.r));
        bytes.push_back(static_cast<guchar>(p.g));
        bytes.push_back(static_cast<guchar>(p.b));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height,
                                                 shot.width * 3, nullptr, nullptr);
    const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return ok;
}

bool near(const Rgb& p, Rgb want, int tolerance) {
    return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
           std::abs(p.b - want.b) <= tolerance;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    long count = 0;
    void add(int x, int y) {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        ++count;
    }
    int width() const { return count ? right - left + 1 : 0; }
    int height() const { return count ? bottom - top + 1 : 0; }
};

// The page's colours (ui/src/index.css).
constexpr Rgb kBackground{0x0a, 0x0a, 0x0f};
constexpr Rgb kPrimary{0x00, 0xff, 0x9c};
constexpr Rgb kSurfaceContainer{0x19, 0x19, 0x1f};

// What the capture shows of the welcome screen: the selected "Mainnet" switch in the top-left
// corner, the four cards and the green "Get Started" button under them with its dark label. An
// empty `problem` means the page is drawn as expected.
struct PageLook {
    std::string problem;
    Box toggle, cards, button, label;
};

PageLook look_at(const Capture& shot) {
    PageLook look;
    const Rgb corners[] = {shot.at(2, 2), shot.at(shot.width - 3, 2), shot.at(2, shot.height - 3),
                           shot.at(shot.width - 3, shot.height - 3)};
    for (const auto& c : corners) {
        if (!near(c, kBackground, 3)) {
            look.problem = "the page background is not drawn";
            return look;
        }
    }
    for (int y = 0; y < std::min(shot.height, 120); ++y) {
        for (int x = 0; x < std::min(shot.width, 250); ++x) {
            if (near(shot.at(x, y), kPrimary, 40)) look.toggle.add(x, y);
        }
    }
    if (look.toggle.count < 200) {
        look.problem = "no selected network switch in the top-left corner";
        return look;
    }
    // The content is centred: look in the middle half of the window only.
    const int x0 = shot.width / 4, x1 = shot.width * 3 / 4;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Rgb& p = shot.at(x, y);
            if (near(p, kSurfaceContainer, 2)) look.cards.add(x, y);
        }
    }
    if (look.cards.count < 20000) {
        look.problem = "no cards";
        return look;
    }
    for (int y = look.cards.bottom + 1; y < shot.height; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (near(shot.at(x, y), kPrimary, 40)) look.button.add(x, y);
        }
    }
    if (look.button.count < 5000 || look.button.width() < 300 || look.button.height() > 100) {
        look.problem = "no green button below the cards";
        return look;
    }
    // Left of the cut top-right corner, which shows the background.
    for (int y = look.button.top; y <= look.button.bottom; ++y) {
        for (int x = look.button.left; x <= look.button.right - 16; ++x) {
            if (near(shot.at(x, y), kBackground, 40)) look.label.add(x, y);
        }
    }
    // "Get Started" in the button's dark text colour.
    if (look.label.count < 50 || look.label.width() > look.button.width() / 2) {
        look.problem = "the button has no label";
        return look;
    }
    return look;
}

std::string describe(const Box& b) {
    std::ostringstream s;
    s << b.width() << "x" << b.height() << "+" << b.left << "+" << b.top << " (" << b.count << " px)";
    return s.str();
}

// The top-level window whose name is `title`, if one is mapped.
std::optional<Window> find_top_level(Display* display, const std::string& title) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            XWindowAttributes attrs{};
            if (title == name && XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

TEST(ProgramWindow, DrawsThePageInItsWindowUnderXvfbAndEndsOnSigterm) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the program's window cannot be opened here";
    }
    const fs::path program = fs::canonical(VELMORA_BINARY);
    const fs::path shot_path = fs::read_symlink("/proc/self/exe").parent_path() / "program_window.png";
    velmora_app::testing::TempDir dir;

    // Our own X server on a display number it picks itself and tells us through a pipe.
    int display_pipe[2];
    ASSERT_EQ(::pipe2(display_pipe, O_CLOEXEC), 0);
    Child xvfb;
    const bool xvfb_started =
        spawn(xvfb,
              {"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
               "-noreset"},
              {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}, -1, display_pipe[1],
              dir.path() / "xvfb.err", dir.path());
    ::close(display_pipe[1]);
    if (!xvfb_started) {
        ::close(display_pipe[0]);
        GTEST_SKIP() << "Xvfb could not be started";
    }
    std::string number;
    read_until(display_pipe[0], number, Clock::now() + std::chrono::seconds(30),
               [](const std::string& t) { return t.find('\n') != std::string::npos; });
    ::close(display_pipe[0]);
    if (number.find('\n') == std::string::npos) {
        GTEST_SKIP() << "Xvfb did not start: " << velmora_app::testing::read_file(dir.path() / "xvfb.err");
    }
    const std::string display_name = ":" + number.substr(0, number.find('\n'));

    // A window that goes away between two requests is no reason to end the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr) << "cannot connect to " << display_name;
    struct DisplayGuard {
        Display* d;
        ~DisplayGuard() { XCloseDisplay(d); }
    } display_guard{display};

    // A session bus of its own: otherwise GLib autolaunches one that outlives the test.
    int bus_pipe[2];
    ASSERT_EQ(::pipe2(bus_pipe, O_CLOEXEC), 0);
    Child bus;
    const bool bus_started = spawn(bus,
                                   {"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                    "--print-address=" + std::to_string(bus_pipe[1])},
                                   {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                                   -1, bus_pipe[1], dir.path() / "bus.err", dir.path());
    ::close(bus_pipe[1]);
    std::string bus_address;
    if (bus_started) {
        read_until(bus_pipe[0], bus_address, Clock::now() + std::chrono::seconds(30),
                   [](const std::string& t) { return t.find('\n') != std::string::npos; });
    }
    ::close(bus_pipe[0]);
    if (bus_address.find('\n') == std::string::npos) {
        GTEST_SKIP() << "no D-Bus session bus could be started (Debian package dbus): "
                     << velmora_app::testing::read_file(dir.path() / "bus.err");
    }
    bus_address.resize(bus_address.find('\n'));

    std::vector<std::string> env = {"DISPLAY=" + display_name,
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                                    "NO_AT_BRIDGE=1",  // no accessibility bus either
                                    "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                    "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
                                    "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + dir.path().string(),
                                    "HOME=" + dir.path().string(),
                                    "NO_COLOR=1",
                                    "VELMORA_NETWORK=testnet",
                                    // WebKit's own processes keep memory until exit: no leak report.
                                    "ASAN_OPTIONS=detect_leaks=0"};
    for (const char* keep : {"UBSAN_OPTIONS", "PATH"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const fs::path err_path = dir.path() / "velmora.err";
    Child velmora;
    const bool started = spawn(velmora, {program.string()}, env, out[1], -1, err_path, dir.path());
    ::close(out[1]);
    ASSERT_TRUE(started);

    // The program's log until the window runs (or it ends, or time runs out).
    std::string log;
    const bool running = read_until(out[0], log, Clock::now() + kStartWait, [](const std::string& t) {
        return t.find("window shell running") != std::string::npos;
    });
    ASSERT_TRUE(running) << "log:\n" << log << "\nstderr:\n" << velmora_app::testing::read_file(err_path);
    EXPECT_NE(log.find("INFO platform::shell: window shell running window=main page=velmora://localhost/index.html"),
              std::string::npos)
        << log;

    // The window as the X server sees it, then its pixels until the page is drawn.
    std::optional<Window> window;
    XWindowAttributes attrs{};
    std::optional<Capture> shot;
    PageLook look{"no capture yet", {}, {}, {}, {}};
    const auto deadline = Clock::now() + kDrawWait;
    while (Clock::now() < deadline) {
        if (!window) window = find_top_level(display, "Velmora");
        if (window && XGetWindowAttributes(display, *window, &attrs) && attrs.map_state == IsViewable) {
            shot = capture(display, *window, attrs.width, attrs.height);
            if (shot) look = look_at(*shot);
            if (shot && look.problem.empty()) break;
        }
        // Keep reading the log so the program never blocks on a full pipe.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[4096];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n > 0) log.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_TRUE(window) << "no top-level window named \"Velmora\" on " << display_name << "\nlog:\n" << log;
    EXPECT_EQ(attrs.width, 1280);
    EXPECT_EQ(attrs.height, 800);
    ASSERT_TRUE(shot) << "the window could not be captured";
    // The page handed its network mode (mainnet: nothing stored yet) to the back end, which the
    // program had started on the testnet; the welcome screen shows only once that call settled.
    const std::string page_network = "INFO velmora_app::network: network config updated network=Mainnet";
    read_until(out[0], log, Clock::now() + kDrawWait,
               [&](const std::string& t) { return t.find(page_network) != std::string::npos; });
    EXPECT_NE(log.find(page_network), std::string::npos) << log;
    EXPECT_TRUE(write_png(*shot, shot_path)) << shot_path;
    EXPECT_TRUE(look.problem.empty()) << look.problem << " (capture: " << shot_path << "; switch "
                                      << describe(look.toggle) << ", cards " << describe(look.cards) << ", button "
                                      << describe(look.button) << ", label " << describe(look.label) << ")\nlog:\n"
                                      << log << "\nstderr:\n"
                                      << velmora_app::testing::read_file(err_path);
    ::close(out[0]);

    // End the program: SIGTERM's default action ends it (a sanitizer report would end it otherwise),
    // and WebKit's processes go with it.
    ASSERT_EQ(::kill(velmora.pid, SIGTERM), 0);
    const auto status = wait_until(velmora.pid, Clock::now() + kEndWait);
    ASSERT_TRUE(status) << "the program did not end after SIGTERM";
    velmora.reaped = true;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
        << "exit status " << (WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) << ", signal "
        << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << "\nstderr:\n"
        << velmora_app::testing::read_file(err_path);
    const auto gone_by = Clock::now() + kEndWait;
    while (group_alive(velmora.pid) && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(group_alive(velmora.pid)) << "processes of the program outlived it";
}

}  // namespace
