// Threads that run beside the calling one, for work split over cores. They
// share one stop source: the owner requests a stop, and a thread that fails
// requests it for the others. Whatever ends the owner's scope, every thread
// is asked to stop and joined before the state they use goes away.
#pragma once

#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

class TWorkers {
public:
    TWorkers() = default;
    ~TWorkers();
    TWorkers(const TWorkers &) = delete;
    TWorkers &operator=(const TWorkers &) = delete;

    // Whether a second core is there to take work.
    static bool SecondCore();

    // Runs work(stop_token) on a new thread. An exception it ends with is
    // kept for Join and stops the other threads.
    template <class F> void Start(F &&work) {
        threads_.emplace_back([this, work = std::forward<F>(work)]() mutable {
            try {
                work(stop_.get_token());
            } catch (...) {
                Fail(std::current_exception());
            }
        });
    }

    void RequestStop() { stop_.request_stop(); }
    bool StopRequested() const { return stop_.stop_requested(); }
    std::stop_token Token() const { return stop_.get_token(); }

    // Waits for every thread; then passes on the first exception one of
    // them ended with.
    void Join();
    // The same after a stop request: for an owner that ends early.
    void StopAndJoin();

private:
    void Fail(std::exception_ptr failure);
    std::stop_source stop_;
    std::vector<std::jthread> threads_;
    std::mutex lock_;
    std::exception_ptr failure_;
};
