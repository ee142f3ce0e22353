#pragma once
// Pushes made in this process wake this process's idle workers at once: a job pushed
// right after another one would otherwise wait for a notification the storage sends
// only now and then, or for the next poll. Keyed by storage, so only workers of the
// same queue are woken.
#include <functional>
#include <string_view>

#include "pipeline_job/storage.hpp"

namespace pipeline_job::local_wake {

using Wake = std::function<void(std::string_view job_type)>;

// Calls `wake` for every job pushed into `backend` from this process while the returned
// subscription lives. `wake` runs on the pushing thread and must only hand the news on.
class Subscription {
 public:
  Subscription(const storage::Backend* backend, Wake wake);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  const storage::Backend* backend_;
  Wake wake_;
};

// A job of `job_type` was pushed into `backend`.
void pushed(const storage::Backend* backend, std::string_view job_type);

}  // namespace pipeline_job::local_wake
