#include "platform/Workers.h"

#include <cerrno>

TWorkers::~TWorkers() {
    // An owner that leaves on an error keeps its errno for its caller.
    const int saved = errno;
    stop_.request_stop();
    for (std::jthread &t : threads_)
        if (t.joinable()) t.join();
    errno = saved;
}

bool TWorkers::SecondCore() { return std::thread::hardware_concurrency() > 1; }

void TWorkers::Fail(std::exception_ptr failure) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = std::move(failure);
    }
    stop_.request_stop();
}

void TWorkers::Join() {
    for (std::jthread &t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> hold(lock_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void TWorkers::StopAndJoin() {
    stop_.request_stop();
    Join();
}
