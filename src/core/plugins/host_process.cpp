/*
 * Starts the plugin helper as a child process and talks to it over a socket pair, with timeouts,
 * so that a crash or a hang in a plugin ends the helper and not this process. The constructor
 * spawns it; Exchange, ReadLine and ReadAll then move bytes through the non-blocking Fd, all
 * waiting in Wait. Bytes read beyond a line stay in Pending, which the next read takes first.
 * Finish or Kill ends the child, and both collect it through Reap, which keeps the exit status for
 * later calls.
 */
#include "plugins/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

#include "plugins/plugin_error.h"

extern char** environ;

namespace sq {

// Gives the quoted plugin name, the reason in the chosen language and, if there is one, the
// detail, joined by colons. The detail is not translated.
std::string TPluginError::Text(TLang lang) const {
    const std::string quoted = lang == TLang::Rus ? "«" + Plugin + "»" : "\"" + Plugin + "\"";
    return quoted + ": " + Pick(lang, Reason) + (Detail.empty() ? "" : ": " + Detail);
}

namespace {

// The regular-file test matters because a directory also passes X_OK.
bool Executable(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

constexpr const char* kHostName = "sonquill-plugin-host";

}  // namespace

// The first usable path wins: the environment variable, the folder of the running program, then
// the paths compiled in. A variable that is set but names no executable gives an empty result
// instead of falling through, so a wrong setting shows.
std::string PluginHostPath() {
    if (const char* e = std::getenv("SONQUILL_PLUGIN_HOST"); e && *e) return Executable(e) ? e : "";
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir.erase(dir.find_last_of('/') + 1);
        if (Executable(dir + kHostName)) return dir + kHostName;
    }
#ifdef SQ_PLUGIN_HOST_BUILT
    if (Executable(SQ_PLUGIN_HOST_BUILT)) return SQ_PLUGIN_HOST_BUILT;
#endif
#ifdef SQ_PLUGIN_HOST_INSTALLED
    if (Executable(SQ_PLUGIN_HOST_INSTALLED)) return SQ_PLUGIN_HOST_INSTALLED;
#endif
    return {};
}

// Both socket ends are close-on-exec, so the helper does not inherit ours. The parent closes its
// copy of the helper's end after spawning; while that stayed open, the helper's exit would not
// show as end of stream.
THostProcess::THostProcess(const std::string& host, const std::vector<std::string>& args) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // Descriptor 3 is the socket; stdin reads nothing; what a plugin prints
    // goes to our stderr, never into a stdout that may carry audio.
    posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
    // A group of its own: the terminal's Ctrl-C is ours to handle (as a
    // cancel, which then ends the helper), not a crash of the plugin.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    // A blocked or ignored signal stays so across exec, so the mask is emptied and these signals
    // are put back to their defaults.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> all{host, "--fd", "3"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of all, which must not change until posix_spawn returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&Pid, host.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    // posix_spawn returns the error code instead of setting errno. The destructor does not run
    // when a constructor throws, so our end is closed here.
    if (rc != 0) {
        ::close(sv[0]);
        Pid = -1;
        throw std::system_error(rc, std::generic_category(), host);
    }
    Fd = sv[0];
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

THostProcess::~THostProcess() {
    if (Pid > 0) Kill();
    if (Fd >= 0) ::close(Fd);
}

// Polls one descriptor until it is ready or the time is up, returning what poll returns, with 0
// for a timeout. A timeout of 0 or less returns 0 without polling.
int THostProcess::Wait(pollfd& p, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        // With a callback the wait is cut into slices of at most 100 ms, and it runs after each
        // empty one: 250 ms makes 100, 100 and 50.
        const int slice = WhileWaiting ? static_cast<int>(std::min<long long>(left, 100)) : static_cast<int>(left);
        p.revents = 0;
        const int r = ::poll(&p, 1, slice);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) return r;
        if (WhileWaiting) WhileWaiting();
    }
}

// Sends and receives in the same loop, so neither side can block the other by filling the socket
// while both write. The timeout applies to each wait, so any progress renews it.
THostProcess::TResult THostProcess::Exchange(const void* out, size_t outLen, void* in, size_t inLen, int timeoutMs) {
    auto* o = static_cast<const char*>(out);
    auto* i = static_cast<char*>(in);
    // Bytes that came with the last line first.
    const size_t early = std::min(inLen, Pending.size());
    if (early) {
        std::memcpy(i, Pending.data(), early);
        Pending.erase(0, early);
        i += early;
        inLen -= early;
    }
    while (outLen || inLen) {
        pollfd p{Fd, static_cast<short>((outLen ? POLLOUT : 0) | (inLen ? POLLIN : 0)), 0};
        const int r = Wait(p, timeoutMs);
        if (r < 0) return TResult::Closed;
        if (r == 0) return TResult::Timeout;
        // A hang-up is read too: data sent before the close is still delivered, and only a recv of
        // 0 ends the exchange.
        if (inLen && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(Fd, i, inLen, MSG_DONTWAIT);
            if (n == 0) return TResult::Closed;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return TResult::Closed;
            if (n > 0) {
                i += n;
                inLen -= static_cast<size_t>(n);
            }
        } else if (!inLen && (p.revents & (POLLHUP | POLLERR))) {
            return TResult::Closed;
        }
        if (outLen && (p.revents & POLLOUT)) {
            // MSG_NOSIGNAL turns a write to a closed helper into an error instead of a SIGPIPE
            // that would end this process.
            const ssize_t n = ::send(Fd, o, outLen, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return TResult::Closed;
            if (n > 0) {
                o += n;
                outLen -= static_cast<size_t>(n);
            }
        }
    }
    return TResult::Ok;
}

// Returns the text before the newline and keeps the rest in Pending. On a timeout or a close, a
// partial line stays there and line is untouched.
THostProcess::TResult THostProcess::ReadLine(std::string& line, int timeoutMs) {
    for (;;) {
        if (const size_t nl = Pending.find('\n'); nl != std::string::npos) {
            line = Pending.substr(0, nl);
            Pending.erase(0, nl + 1);
            return TResult::Ok;
        }
        pollfd p{Fd, POLLIN, 0};
        const int r = Wait(p, timeoutMs);
        if (r < 0) return TResult::Closed;
        if (r == 0) return TResult::Timeout;
        char b[4096];
        const ssize_t n = ::recv(Fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0) return TResult::Closed;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return TResult::Closed;
        if (n > 0) Pending.append(b, static_cast<size_t>(n));
    }
}

// Collects until the helper closes its end, which is the success case here; after a timeout, text
// holds what came so far.
THostProcess::TResult THostProcess::ReadAll(std::string& text, int timeoutMs) {
    text = std::move(Pending);
    Pending.clear();
    for (;;) {
        pollfd p{Fd, POLLIN, 0};
        const int r = Wait(p, timeoutMs);
        if (r < 0) return TResult::Closed;
        if (r == 0) return TResult::Timeout;
        char b[65536];
        const ssize_t n = ::recv(Fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0) return TResult::Ok;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return TResult::Ok;
        if (n > 0) text.append(b, static_cast<size_t>(n));
    }
}

bool THostProcess::Reap(int& status) {
    if (Pid <= 0) {
        status = Status;
        return true;
    }
    pid_t r;
    do r = ::waitpid(Pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // Cleared once waited for, since the system may give the number to another process, which a
    // later Kill would hit.
    Pid = -1;
    Status = status;
    return r > 0;
}

// Shuts down our sending side, so the helper reads end of input, then waits for it to close. With
// no child left it returns the stored status.
int THostProcess::Finish(int timeoutMs) {
    int status = Status;
    if (Pid <= 0) return status;
    ::shutdown(Fd, SHUT_WR);
    // The helper's end closes when it exits; then the wait is short.
    for (;;) {
        pollfd p{Fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Kill();
        // Leftover output is read and dropped, so a helper still writing is not stuck on a full
        // socket.
        char b[4096];
        const ssize_t n = ::recv(Fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    Reap(status);
    return status;
}

// SIGKILL cannot be caught, so a hung plugin cannot hold up the wait in Reap.
int THostProcess::Kill() {
    int status = Status;
    if (Pid <= 0) return status;
    ::kill(Pid, SIGKILL);
    Reap(status);
    return status;
}

// Takes a raw waitpid status, not an exit code: on Linux 9 gives "signal 9 (Killed)" and 256 gives
// "exit code 1".
std::string THostProcess::Describe(int status) {
    if (WIFSIGNALED(status)) {
        const int s = WTERMSIG(status);
        const char* name = ::strsignal(s);
        return "signal " + std::to_string(s) + (name ? " (" + std::string(name) + ")" : "");
    }
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

}  // namespace sq
