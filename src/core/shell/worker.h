#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace sq {

/**
 * The editor's one worker thread. Every long job of the editor runs here, one
 * at a time, in the order posted, so no thread ever starts another only to
 * wait for it. Waits use a condition variable.
 */
class TWorker {
public:
    TWorker();
    /** Finishes the jobs already posted, then ends the thread. */
    ~TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    /** Called on the worker once a job has ended, with what it threw (or
     *  null). A window system carries it to its own thread with a queued call. */
    using TDone = std::function<void(std::exception_ptr)>;

    /** Queues job. Any thread. */
    void Post(std::function<void()> job, TDone done = {});
    /** Runs job on the worker and returns when it has ended, rethrowing what it
     *  threw. Called on the worker itself (a job that runs a step of its own),
     *  it runs job at once. */
    void Run(const std::function<void()>& job);
    /** Whether the calling thread is the worker. */
    bool OnWorker() const { return std::this_thread::get_id() == Thread.get_id(); }

private:
    struct TJob {
        std::function<void()> Work;
        TDone Done;
    };
    void Loop();

    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<TJob> Queue;
    bool Stopping = false;
    std::thread Thread;
};

}  // namespace sq
