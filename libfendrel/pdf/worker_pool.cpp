/*
 * Worker threads started by the constructor share one queue under one mutex, and the destructor
 * raises the stop flag under that same lock before it wakes and joins them.
 */
#include "pdf/worker_pool.hpp"

#include <pthread.h>

#include <cstdio>

namespace libfendrel::pdf {

WorkerPool::WorkerPool(int threads, const std::string& name_format) {
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
        // Thread names are limited to 15 bytes by the system.
        char name[16];
        std::snprintf(name, sizeof name, name_format.c_str(), i);
        pthread_setname_np(threads_.back().native_handle(), name);
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Testing the queue instead of the flag lets jobs queued before shutdown still run.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the lock released, so other workers can take jobs meanwhile.
        job();
    }
}

}  // namespace libfendrel::pdf
