/*
 * Gives each thread its own clone of one shared MuPDF context. The base is built on first use and
 * stays for the process; cloning is serialised by a mutex, and a thread's clone is dropped when
 * the thread ends.
 */
#include "mupdf_context.hpp"

#include <array>
#include <mutex>

namespace lexavo::pdf::detail {
namespace {

void quiet(void*, const char*) {}

struct BaseContext {
  std::array<std::mutex, FZ_LOCK_MAX> locks;
  fz_locks_context lock_callbacks{};
  std::mutex clone_mutex;
  fz_context* ctx = nullptr;

  BaseContext() {
    // MuPDF gets this address for its lock callbacks, so the object must not move.
    lock_callbacks.user = this;
    lock_callbacks.lock = [](void* user, int lock) { static_cast<BaseContext*>(user)->locks[lock].lock(); };
    lock_callbacks.unlock = [](void* user, int lock) { static_cast<BaseContext*>(user)->locks[lock].unlock(); };
    ctx = fz_new_context(nullptr, &lock_callbacks, FZ_STORE_DEFAULT);
    if (!ctx) return;
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx) {}
  }
};

// Never dropped: per-thread clones may outlive every other static.
BaseContext& base() {
  static auto* b = new BaseContext();
  return *b;
}

struct ThreadContext {
  fz_context* ctx = nullptr;
  ~ThreadContext() {
    if (ctx) fz_drop_context(ctx);
  }
};

}  // namespace

fz_context* thread_context() {
  thread_local ThreadContext mine;
  if (!mine.ctx) {
    auto& b = base();
    // A failed base stays failed for the process, while a failed clone is tried again on the
    // thread's next call.
    if (!b.ctx) return nullptr;
    std::lock_guard lock(b.clone_mutex);
    mine.ctx = fz_clone_context(b.ctx);
    if (mine.ctx) {
      fz_set_warning_callback(mine.ctx, quiet, nullptr);
      fz_set_error_callback(mine.ctx, quiet, nullptr);
    }
  }
  return mine.ctx;
}

}  // namespace lexavo::pdf::detail
