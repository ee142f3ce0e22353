#pragma once
// The library context and its per-thread handles.

#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct graal_isolate_t;

// One attached OS thread. Holds the last answer handed to that thread.
struct graal_isolatethread_t {
    graal_isolate_t* isolate = nullptr;
    pthread_t owner{};
    std::string answer;
};

struct graal_isolate_t {
    std::mutex mutex;
    std::unordered_map<pthread_t, std::unique_ptr<graal_isolatethread_t>> threads;
};
