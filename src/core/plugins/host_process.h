#pragma once

// The helper process a plugin runs in, seen from the editor: started with
// its end of a socket pair as descriptor 3, talked to in whole messages
// with a time limit, killed when it does not answer. A plugin that crashes
// or hangs takes only the helper with it.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sq {

/** Where the helper program is: $SONQUILL_PLUGIN_HOST, else beside the
 *  running program, else where it is installed, else where it was built.
 *  Empty when none of them is there. */
std::string PluginHostPath();

class THostProcess {
public:
    /** Starts host with args; throws std::system_error when it cannot. */
    THostProcess(const std::string& host, const std::vector<std::string>& args);
    /** Kills the helper if it still runs, and reaps it. */
    ~THostProcess();
    THostProcess(const THostProcess&) = delete;
    THostProcess& operator=(const THostProcess&) = delete;

    enum class TResult { Ok, Closed, Timeout };
    /** Sends outLen bytes and receives exactly inLen, both at once (so
     *  neither side waits for the other to drain); Timeout when the helper
     *  makes no progress for timeoutMs, Closed when it went away. */
    TResult Exchange(const void* out, size_t outLen, void* in, size_t inLen, int timeoutMs);
    /** One line without its '\n'. */
    TResult ReadLine(std::string& line, int timeoutMs);
    /** Everything up to the helper's end of the socket closing. */
    TResult ReadAll(std::string& text, int timeoutMs);
    /** Says the end (the helper exits on it), waits up to timeoutMs for the
     *  helper to end, kills it after that; the wait status. Once only. */
    int Finish(int timeoutMs);
    /** Kills the helper at once and reaps it; the wait status. */
    int Kill();

    /** Called about every 100 ms while a call waits for the helper: a cancel
     *  it throws ends the wait (the destructor then kills the helper). */
    std::function<void()> WhileWaiting;

    /** How a helper that ended with status ended, for a message: "signal 11
     *  (Segmentation fault)", "exit code 3". */
    static std::string Describe(int status);

private:
    bool Reap(int& status);
    /** poll() of one descriptor for up to timeoutMs, calling WhileWaiting
     *  between slices; its result (0: the time is up). */
    int Wait(pollfd& p, int timeoutMs);
    int Fd = -1;
    pid_t Pid = -1;
    int Status = 0;
    std::string Pending;
};

}  // namespace sq
