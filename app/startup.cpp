/*
 * Takes the process from its environment variables to an open database and an application state
 * ready to share. The steps in prepare depend on their order: the data directory gives the path,
 * its parent must exist before the database is opened there, and the state then takes over the
 * database and the reading end of the price channel. Failures travel back as Fatal values; only
 * exit_fatal ends the process.
 */
#include "app/startup.hpp"

#include "app/db.hpp"
#include "app/network.hpp"
#include "platform/log.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora_app::startup {

namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::optional<std::filesystem::path> password_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no figure, hence the fallback size. The strings of the entry
    // point into this buffer, so the path is built from pw_dir before the buffer goes away.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

void exit_fatal(const Fatal& fatal) {
    // Output still buffered here goes out ahead of the fatal message.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", fatal.message.c_str());
    std::fflush(stderr);
    std::exit(kFatalExitCode);
}

std::optional<Fatal> install_logging() {
    if (!platform::log::install()) {
        return Fatal{"Unable to install global subscriber: a process-wide logging output is already installed"};
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
        std::filesystem::path dir(xdg);
        // An empty or relative value, such as "data", fails this test and falls through to the
        // home directory.
        if (dir.is_absolute()) return dir;
    }
    std::optional<std::filesystem::path> home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') home = std::filesystem::path(h);
    else home = password_home();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::filesystem::path database_path(const std::optional<std::filesystem::path>& data_dir) {
    return data_dir.value_or(std::filesystem::path(".")) / "com.velmora.app" / "velmora.db";
}

std::optional<std::string> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        // Creating first and looking only on EEXIST accepts a directory that another process makes
        // at the same moment. For /a/b the loop tries /a, then /a/b.
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        const int err = errno;
        if (err != EEXIST) return os_error(err);
        struct stat st {};
        // stat follows symbolic links, so a link to a directory passes, while a plain file gives
        // ENOTDIR.
        if (::stat(prefix.c_str(), &st) != 0) return os_error(errno);
        if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    }
    return std::nullopt;
}

std::variant<Started, Fatal> prepare() {
    network::init_from_env();

    const std::filesystem::path path = database_path(user_data_dir());
    if (auto failed = create_private_dirs(path.parent_path())) {
        return Fatal{"failed to create app data directory: " + *failed};
    }

    platform::log::info("velmora_app", "opening database", {platform::log::field("path", path.string())});
    auto db = Database::open(path);
    if (!db) return Fatal{"failed to open database: " + db.error().message};

    auto [mid_prices_tx, mid_prices_rx] = platform::rt::watch<MidPrices>(MidPrices{});
    auto state = std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*db)), std::move(mid_prices_rx));
    return Started{std::move(state), std::move(mid_prices_tx)};
}

}  // namespace velmora_app::startup
