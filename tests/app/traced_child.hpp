// Runs a program as a traced child process and kills it (SIGKILL, as a power cut or the OOM killer
// would) at one chosen write of its own to files below a directory: the tests of what the program
// leaves on disk when it dies at any of its writes.
//
//   auto run = run_killed_at_write(program, env, cwd, scratch, "com.velmora.app", 3);
//   // run.killed: it died at the third such write; run.writes: how many it made before.
//
// A write is the entry of any system call that changes the file system below the directory: a
// write, truncate, allocate or sync of a file descriptor open there, an open that may create a file
// there, and a rename, link, unlink or mkdir of a path there. The child is killed at the entry, so
// that call never happens and every one before it has.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora_app::testing {

struct TracedRun {
    bool started = false;  // false when the child could not be traced (ptrace refused)
    bool killed = false;
    int exit_code = -1;    // when it was not killed: its exit code, -1 when it did not exit normally
    int writes = 0;        // writes below the directory that it made
    // The process's file mode creation mask at its first write below the directory.
    std::optional<unsigned> umask_at_first_write;
};

namespace traced_detail {

inline std::string read_tracee_string(pid_t pid, std::uint64_t address) {
    std::string out;
    const std::string mem_path = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(mem_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char chunk[256];
    while (out.size() < 8192) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(address + out.size()));
        if (n <= 0) break;
        bool end = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\0') {
                end = true;
                break;
            }
            out += chunk[i];
        }
        if (end) break;
    }
    ::close(fd);
    return out;
}

inline std::string fd_target(pid_t pid, std::uint64_t fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(static_cast<int>(fd));
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

inline std::optional<unsigned> umask_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    return std::nullopt;
}

// Whether the system call at this entry changes the file system where `marker` names.
inline bool is_write(pid_t tid, const __ptrace_syscall_info& info, const std::string& marker) {
    const auto& a = info.entry.args;
    const auto at_fd = [&](std::uint64_t fd) { return fd_target(tid, fd).find(marker) != std::string::npos; };
    const auto at_path = [&](std::uint64_t address) {
        return read_tracee_string(tid, address).find(marker) != std::string::npos;
    };
    switch (info.entry.nr) {
        case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2:
        case SYS_ftruncate: case SYS_fallocate: case SYS_fsync: case SYS_fdatasync: case SYS_sync_file_range:
            return at_fd(a[0]);
        case SYS_open: case SYS_creat:
            return (info.entry.nr == SYS_creat || (a[1] & (O_CREAT | O_TRUNC)) != 0) && at_path(a[0]);
        case SYS_openat:
            return (a[2] & (O_CREAT | O_TRUNC)) != 0 && at_path(a[1]);
        case SYS_truncate: case SYS_unlink: case SYS_mkdir: case SYS_rmdir:
            return at_path(a[0]);
        case SYS_rename: case SYS_link:
            return at_path(a[0]) || at_path(a[1]);
        case SYS_unlinkat: case SYS_mkdirat:
            return at_path(a[1]);
        case SYS_renameat: case SYS_renameat2: case SYS_linkat:
            return at_path(a[1]) || at_path(a[3]);
        default:
            return false;
    }
}

}  // namespace traced_detail

// Runs `program` with exactly `env` in `cwd` (output to files in `scratch`) and kills it at its
// `kill_at`-th write below a path containing `marker` (1 for the first; 0 never kills).
inline TracedRun run_killed_at_write(const std::string& program, const std::vector<std::string>& env,
                                     const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                                     const std::string& marker, int kill_at) {
    using namespace traced_detail;
    TracedRun run;
    // Everything the child needs is made before the fork: after it, the child only calls
    // async-signal-safe functions.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    std::vector<char*> argv = {program_copy.data(), nullptr};
    const int out = ::open((scratch / "traced.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((scratch / "traced.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string dir = cwd.string();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::raise(SIGSTOP);
        ::execve(program_copy.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid < 0) return run;

    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
        return run;  // the child could not be traced
    }
    run.started = true;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC);
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);

    bool dying = false;
    for (;;) {
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == pid) {
                if (!dying && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
                break;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        if (dying) continue;  // SIGKILL is on its way to every thread
        const int sig = WSTOPSIG(status);
        int inject = 0;
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            const long got = ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info);
            if (got > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY && is_write(tid, info, marker)) {
                if (run.writes == 0) run.umask_at_first_write = umask_of(pid);
                if (run.writes + 1 == kill_at) {
                    ::kill(pid, SIGKILL);
                    run.killed = true;
                    dying = true;
                    continue;
                }
                ++run.writes;
            }
        } else if (sig == SIGTRAP || (status >> 16) != 0) {
            inject = 0;  // exec and clone stops
        } else if (sig == SIGSTOP) {
            inject = 0;  // a new thread's first stop
        } else {
            inject = sig;
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, inject);
    }
    // Reap whatever is left (threads of a killed child).
    while (::waitpid(-1, &status, __WALL | WNOHANG) > 0) {
    }
    return run;
}

}  // namespace velmora_app::testing
