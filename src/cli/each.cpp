/*
 * Runs one script over many files, each in a forked process of its own, with at most script.Jobs
 * of them at a time. The scripts for all files are parsed first; then a single poll loop starts
 * jobs, gathers their output through pipes, hears signals through a descriptor and reaps what has
 * ended. A job's text is held until it ends and is printed in one piece, so parallel jobs never
 * mix their lines, and reports come in order of completion. The jobs vector is shared by every
 * step and must not grow once the loop has begun, since references into it are in use.
 */
#include "cli/each.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "lang/texts.h"

namespace sq::cli {

namespace {

// One file's run, from its parsed script to its exit status.
struct TJob {
    std::string File;
    TScript Script;
    /** A usage error found before the job ran. */
    std::string Refused;
    // Stays -1 for a job that was refused or could not be started, which keeps it out of the kill
    // and waitpid loops.
    pid_t Pid = -1;
    // This process's read ends of the job's pipes; -1 means not open, and the poll list leaves
    // such a descriptor out.
    int Out = -1, Err = -1;
    std::string OutText, ErrText;
    // Set once waitpid has collected the process. From then on the system may give the pid to
    // another process, so it must not be signalled again.
    bool Reaped = false;
    int Status = 0;
};

/** The reason a job gave: its last line, without the tool's name. */
std::string Reason(const std::string& errText) {
    std::string t = errText;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.find_last_of('\n');
    std::string last = nl == std::string::npos ? t : t.substr(nl + 1);
    const std::string prefix = "sonquill-cli: ";
    // For "note\nsonquill-cli: bad rate\n" the last line is "sonquill-cli: bad rate" and the
    // result "bad rate"; Before gives "note\n" for the same text.
    if (last.rfind(prefix, 0) == 0) last.erase(0, prefix.size());
    return last;
}

/** What a job wrote to its standard error before its last line. */
std::string Before(const std::string& errText) {
    std::string t = errText;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.find_last_of('\n');
    return nl == std::string::npos ? std::string() : t.substr(0, nl + 1);
}

// Reads until the pipe is empty for now or has ended. The descriptor must be non-blocking, or the
// loop would wait here for one job and hold up the others. At the end, or on a read error, it
// closes the descriptor and sets the caller's copy to -1.
void Drain(int& fd, std::string& into) {
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            into.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) return;
        ::close(fd);
        fd = -1;
        return;
    }
}

}  // namespace

// Returns 0 when no job failed, 1 when at least one did, and ExitInterrupted after a stop signal,
// whatever the counts are.
int RunEach(const TScript& script, std::ostream& out, std::ostream& err) {
    const TLang lang = script.Lang;
    std::vector<TJob> jobs;
    for (const std::string& file : script.EachFiles) {
        TJob job;
        job.File = file;
        job.Script = script;
        job.Script.Steps.clear();
        job.Script.Quiet = true;
        try {
            ParseCommands(job.Script, EachScriptFor(script, file));
        } catch (const TUsageError& e) {
            // Kept instead of thrown on, so a file whose script does not parse counts as one
            // failed job and the others still run.
            job.Refused = e.what();
        }
        jobs.push_back(std::move(job));
    }

    // Signals come through a descriptor, so the loop that waits for the jobs'
    // output hears them too; a job unblocks them once its own handler is in
    // place (TInterruptGuard), so none reaches it before that.
    sigset_t mask, old;
    sigemptyset(&mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, &old);
    const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);

    size_t next = 0, running = 0, done = 0, failed = 0;
    int stops = 0;
    // Prints a finished job and counts it. On failure the job's last error line is left out of the
    // copied text, because the reason already carries it.
    auto report = [&](TJob& j, bool ok, const std::string& reason) {
        out << j.OutText;
        out.flush();
        if (ok) {
            err << j.ErrText << Pick(lang, clitexts::EachDone) << j.File << "\n";
            ++done;
        } else {
            err << Before(j.ErrText) << Pick(lang, clitexts::EachFailed) << j.File << ": " << reason << "\n";
            ++failed;
        }
        err.flush();
    };
    // Starts a job and returns true in this process alone; the child never returns from here but
    // ends in _exit. False means that no process was made.
    auto launch = [&](TJob& j) {
        int o[2], e[2];
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return false;
        // Text still buffered at the fork would be copied into the child and could be written
        // twice.
        out.flush();
        err.flush();
        const pid_t pid = ::fork();
        if (pid < 0) {
            for (int fd : {o[0], o[1], e[0], e[1]}) ::close(fd);
            return false;
        }
        if (pid == 0) {
            // Its own process group: a Ctrl+C at the terminal reaches this
            // process alone, which passes one SIGTERM on to every job.
            ::setpgid(0, 0);
            // A run that is killed outright stops its jobs as Ctrl+C would:
            // they cancel and remove their files instead of running on alone.
            const pid_t parent = ::getppid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no death signal would ever come; a
            // changed parent pid reveals that.
            if (::getppid() != parent) ::_exit(ExitInterrupted);
            ::dup2(o[1], STDOUT_FILENO);
            ::dup2(e[1], STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // A job cannot take input meant for the terminal, nor be stopped for reading it from a
            // background process group.
            if (null >= 0) ::dup2(null, STDIN_FILENO);
            // No other job's pipe stays open here, or its end would never be seen.
            for (const TJob& other : jobs)
                for (int fd : {other.Out, other.Err})
                    if (fd >= 0) ::close(fd);
            ::close(signals);
            // The blocked mask is inherited through fork. Only SIGCHLD is released here; the stop
            // signals stay blocked for now.
            sigset_t child;
            sigemptyset(&child);
            sigaddset(&child, SIGCHLD);
            sigprocmask(SIG_UNBLOCK, &child, nullptr);
            ::signal(SIGCHLD, SIG_DFL);
            // Stays 1 when RunScript throws, so the parent counts the job as failed and takes the
            // message below as its reason.
            int rc = 1;
            try {
                rc = RunScript(j.Script, std::cout, std::cerr);
            } catch (const std::exception& x) {
                std::cerr << "sonquill-cli: " << x.what() << "\n";
            }
            // _exit does not flush the C++ streams, so unwritten text would be lost without this.
            std::cout.flush();
            std::cerr.flush();
            ::_exit(rc);
        }
        ::close(o[1]);
        ::close(e[1]);
        ::fcntl(o[0], F_SETFL, O_NONBLOCK);
        ::fcntl(e[0], F_SETFL, O_NONBLOCK);
        j.Pid = pid;
        j.Out = o[0];
        j.Err = e[0];
        ++running;
        return true;
    };

    for (;;) {
        // Fills the free places. With Jobs 2 and five files, two start now and another each time
        // one is reaped. A refused job is reported at once and takes no place.
        while (!stops && running < static_cast<size_t>(script.Jobs) && next < jobs.size()) {
            TJob& j = jobs[next++];
            if (!j.Refused.empty()) {
                report(j, false, j.Refused);
                continue;
            }
            if (!launch(j)) report(j, false, std::system_category().message(errno));
        }
        // After a stop, jobs not yet started are dropped, but those running are still waited for
        // and reported.
        if (running == 0 && (stops || next == jobs.size())) break;

        std::vector<pollfd> fds{{signals, POLLIN, 0}};
        // Runs parallel to fds; the empty first entry stands for the signal descriptor, so the
        // same index finds the job.
        std::vector<std::pair<TJob*, bool>> owners{{nullptr, false}};
        for (TJob& j : jobs) {
            if (j.Out >= 0) fds.push_back({j.Out, POLLIN, 0}), owners.emplace_back(&j, true);
            if (j.Err >= 0) fds.push_back({j.Err, POLLIN, 0}), owners.emplace_back(&j, false);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        // Any event counts, not just POLLIN: a closed pipe may show only as POLLHUP, and Drain
        // must see its end to take it off the list.
        for (size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents) {
                TJob& j = *owners[k].first;
                Drain(owners[k].second ? j.Out : j.Err, owners[k].second ? j.OutText : j.ErrText);
            }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == sizeof info) {
                // Only a wake-up. Several ended children can merge into one SIGCHLD, so the loop
                // below asks after each job instead of trusting the signal's pid.
                if (info.ssi_signo == SIGCHLD) continue;
                ++stops;
                for (TJob& j : jobs)
                    if (j.Pid > 0 && !j.Reaped) ::kill(j.Pid, SIGTERM);
            }
        }
        for (TJob& j : jobs) {
            if (j.Pid <= 0 || j.Reaped) continue;
            if (::waitpid(j.Pid, &j.Status, WNOHANG) != j.Pid) continue;
            j.Reaped = true;
            // What it wrote before it ended is still in the pipes.
            if (j.Out >= 0) Drain(j.Out, j.OutText);
            // Must come before the report, which takes the reason from the last line of this text.
            if (j.Err >= 0) Drain(j.Err, j.ErrText);
            for (int* fd : {&j.Out, &j.Err})
                if (*fd >= 0) ::close(*fd), *fd = -1;
            --running;
            const bool ok = WIFEXITED(j.Status) && WEXITSTATUS(j.Status) == 0;
            std::string reason = Reason(j.ErrText);
            // A job killed by a signal may have written nothing, so a general text stands in.
            if (reason.empty()) reason = Pick(lang, clitexts::Failed);
            report(j, ok, reason);
        }
    }
    ::close(signals);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // After a stop, done and failed can add up to less than the number of files, as jobs never
    // started are in neither.
    err << Pick(lang, clitexts::EachFiles) << jobs.size() << Pick(lang, clitexts::EachDoneCount) << done
        << Pick(lang, clitexts::EachFailedCount) << failed << "\n";
    if (stops) return ExitInterrupted;
    return failed == 0 ? 0 : 1;
}

}  // namespace sq::cli
