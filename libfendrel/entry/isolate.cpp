// The context layer behind the exported functions. There is at most one live
// context per process; handles are checked against it so a stale or foreign
// handle can never be dereferenced.
#include "entry/isolate.hpp"

#include <cstdio>
#include <cstdlib>

#include "entry/application.hpp"
#include "entry/libfendrel.h"
#include "log/log.hpp"

#define FENDREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Status : int { kOk = 0, kFailed = 1, kNoContext = 2 };

// Guards g_context. Where both mutexes are needed, this one is taken first and the isolate's own
// second; mixing the order could deadlock.
std::mutex g_context_mutex;
graal_isolate_t* g_context = nullptr;  // the one live context, owned here

// Returns the calling thread's handle, creating it on first use, so attaching twice gives the same
// handle. The map holds it by unique_ptr, which keeps its address stable when the map rehashes.
// Callers hold g_context_mutex.
graal_isolatethread_t* attach(graal_isolate_t& isolate) {
    std::lock_guard lock(isolate.mutex);
    auto& slot = isolate.threads[pthread_self()];
    if (!slot) {
        slot = std::make_unique<graal_isolatethread_t>();
        slot->isolate = &isolate;
        slot->owner = pthread_self();
    }
    return slot.get();
}

// The handle when it belongs to the calling thread of the live context.
graal_isolatethread_t* checked(graal_isolatethread_t* thread) {
    if (thread == nullptr) return nullptr;
    std::lock_guard context_lock(g_context_mutex);
    if (g_context == nullptr) return nullptr;
    std::lock_guard lock(g_context->mutex);
    const auto it = g_context->threads.find(pthread_self());
    // The passed pointer is compared by address and not read, so one that is not this thread's
    // current handle yields null.
    return it != g_context->threads.end() && it->second.get() == thread ? thread : nullptr;
}

[[noreturn]] void fatal_no_context() {
    std::fprintf(stderr, "Fatal error: %s (code %d)\n", "Failed to enter the specified IsolateThread context.",
                 static_cast<int>(kNoContext));
    // _Exit runs no atexit handlers or destructors and need not flush streams, so the message is
    // flushed first.
    std::fflush(stderr);
    std::_Exit(kNoContext);
}

}  // namespace

FENDREL_EXPORT int graal_create_isolate(graal_create_isolate_params_t*, graal_isolate_t** isolate,
                                        graal_isolatethread_t** thread) {
    try {
        std::lock_guard lock(g_context_mutex);
        // A second create while a context lives fails and leaves both output pointers untouched.
        if (g_context != nullptr) return kFailed;
        g_context = new graal_isolate_t();
        auto* handle = attach(*g_context);
        if (isolate) *isolate = g_context;
        if (thread) *thread = handle;
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

FENDREL_EXPORT int graal_attach_thread(graal_isolate_t* isolate, graal_isolatethread_t** thread) {
    try {
        std::lock_guard lock(g_context_mutex);
        // The null test is needed because g_context is null too when there is no context, and the
        // two would compare equal.
        if (isolate == nullptr || isolate != g_context) return kNoContext;
        auto* handle = attach(*isolate);
        if (thread) *thread = handle;
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

FENDREL_EXPORT int graal_detach_thread(graal_isolatethread_t* thread) {
    if (checked(thread) == nullptr) return kNoContext;
    // checked has released both mutexes by now; they are not recursive, so it must not be called
    // while holding them.
    std::lock_guard context_lock(g_context_mutex);
    std::lock_guard lock(g_context->mutex);
    // Destroys the handle with its answer, which ends the life of the text parse_file last
    // returned to this thread.
    g_context->threads.erase(pthread_self());
    return kOk;
}

FENDREL_EXPORT int graal_tear_down_isolate(graal_isolatethread_t* thread) {
    if (checked(thread) == nullptr) return kNoContext;
    std::lock_guard context_lock(g_context_mutex);
    delete g_context;
    g_context = nullptr;
    return kOk;
}

FENDREL_EXPORT void fendrel_set_log_handler(fendrel_log_handler handler, void* context) {
    libfendrel::set_log_handler(handler, context);
}

FENDREL_EXPORT char* parse_file(graal_isolatethread_t* thread, char* data, int length, char* fileType) {
    auto* handle = checked(thread);
    // A bad handle ends the process here, while detach and tear-down return kNoContext for it.
    if (handle == nullptr) fatal_no_context();
    const libfendrel::ParseScope scope(handle);
    handle->answer = libfendrel::parse_file_entry(data, length, fileType);
    return handle->answer.data();
}
