/*
 * Runs posted jobs one after another on a single thread fed by a locked queue. Post adds a job and
 * wakes Loop, which runs it and passes its outcome to Done; Run builds a blocking call out of the
 * two.
 */
#include "shell/worker.h"

namespace sq {

// Thread is the last member declared, so the lock and queue that Loop uses exist before it starts.
TWorker::TWorker() : Thread([this] { Loop(); }) {}

TWorker::~TWorker() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    Thread.join();
}

void TWorker::Post(std::function<void()> job, TDone done) {
    {
        std::lock_guard<std::mutex> g(Lock);
        Queue.push_back({std::move(job), std::move(done)});
    }
    Wake.notify_all();
}

void TWorker::Run(const std::function<void()>& job) {
    // Waiting here for a job queued behind the current one would never end.
    if (OnWorker()) {
        job();
        return;
    }
    std::mutex m;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr error;
    Post(job, [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> g(m);
        error = e;
        finished = true;
        // Notified with m held, so Run cannot return and destroy ended, a local of its own, during
        // the call.
        ended.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    ended.wait(g, [&] { return finished; });
    if (error) std::rethrow_exception(error);
}

void TWorker::Loop() {
    for (;;) {
        TJob job;
        {
            std::unique_lock<std::mutex> g(Lock);
            Wake.wait(g, [this] { return Stopping || !Queue.empty(); });
            if (Queue.empty()) return;  // stopping, and nothing left to run
            job = std::move(Queue.front());
            Queue.pop_front();
        }
        std::exception_ptr error;
        try {
            if (job.Work) job.Work();
        } catch (...) {
            error = std::current_exception();
        }
        // Called outside the try block and without Lock, so Done may post further jobs but must
        // not throw.
        if (job.Done) job.Done(error);
    }
}

}  // namespace sq
