#pragma once
// Hands freed heap pages back to the system once writes pause. A burst of large write
// requests leaves their parsed copies freed but still resident in the allocator's
// pools, which would otherwise count against the server for as long as it runs.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vector_server {

class IdleTrim {
 public:
  explicit IdleTrim(std::chrono::milliseconds quiet);
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  // A write happened: trim once `quiet` has passed without another.
  void touch();

 private:
  void loop();

  const std::chrono::milliseconds quiet_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_;
  std::thread thread_;
};

}  // namespace vector_server
