#include "velmora_lib/shell/runtime.hpp"

#include <cstdio>
#include <thread>

#include "tracing/tracing.hpp"
#include "velmora_lib/lifecycle.hpp"

namespace velmora_lib::shell {

namespace {
unsigned worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 4 ? 4 : n;
}
}  // namespace

Runtime::Runtime() : workers_(worker_count()) {}

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::report_task_failure(const std::string& name, std::exception_ptr error) {
  std::string text = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {}
  // Work the stop cut short (its pools and servers go first) ends with the stop: no fault.
  if (lifecycle::stop_asked()) {
    TRACE_INFO("velmora_lib::shell", "{} ended with the stop: {}", name, text);
    return;
  }
  std::fprintf(stderr, "%s ended with an error: %s\n", name.c_str(), text.c_str());
  TRACE_ERROR("velmora_lib::shell", "{} ended with an error: {}", name, text);
}

}  // namespace velmora_lib::shell
