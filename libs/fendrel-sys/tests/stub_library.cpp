// A stand-in for the parsing library: answers every parse with a text the test sets,
// and counts context creations, attachments and detachments.
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "fendrel_sys/ffi.hpp"
#include "stub_control.hpp"

namespace {
std::mutex g_mutex;
std::string g_answer = "{}";
bool g_null = false;
std::set<graal_isolatethread_t*> g_live;
StubCounts g_counts{};
int g_last_length = -1;
std::string g_last_type;
graal_isolate_t* const kIsolate = reinterpret_cast<graal_isolate_t*>(0x1000);

graal_isolatethread_t* new_handle() {
  auto* h = reinterpret_cast<graal_isolatethread_t*>(new char);
  g_live.insert(h);
  return h;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void stub_set_answer(const char* text, int null_answer) {
  std::lock_guard lock(g_mutex);
  g_answer = text ? text : "";
  g_null = null_answer != 0;
}

__attribute__((visibility("default"))) StubCounts stub_counts() {
  std::lock_guard lock(g_mutex);
  return g_counts;
}

__attribute__((visibility("default"))) int stub_last_length() { return g_last_length; }
__attribute__((visibility("default"))) const char* stub_last_type() { return g_last_type.c_str(); }

__attribute__((visibility("default"))) int graal_create_isolate(graal_create_isolate_params_t* params,
                                                                graal_isolate_t** isolate,
                                                                graal_isolatethread_t** thread) {
  std::lock_guard lock(g_mutex);
  if (!params || params->version != 4 || params->reserved_1 || params->reserved_2) return 7;
  ++g_counts.created;
  *isolate = kIsolate;
  *thread = new_handle();
  return 0;
}

__attribute__((visibility("default"))) int graal_attach_thread(graal_isolate_t* isolate,
                                                               graal_isolatethread_t** thread) {
  std::lock_guard lock(g_mutex);
  if (isolate != kIsolate) return 2;
  ++g_counts.attached;
  *thread = new_handle();
  return 0;
}

__attribute__((visibility("default"))) int graal_detach_thread(graal_isolatethread_t* thread) {
  std::lock_guard lock(g_mutex);
  if (!g_live.erase(thread)) return 2;
  ++g_counts.detached;
  delete reinterpret_cast<char*>(thread);
  return 0;
}

__attribute__((visibility("default"))) void fendrel_set_log_handler(fendrel_log_handler, void*) {}

__attribute__((visibility("default"))) char* parse_file(graal_isolatethread_t* thread, char*, int length, char* type) {
  thread_local std::string answer;
  std::lock_guard lock(g_mutex);
  if (!g_live.count(thread)) return nullptr;
  ++g_counts.parsed;
  g_last_length = length;
  g_last_type = type;
  if (g_null) return nullptr;
  answer = g_answer;
  return answer.data();
}
}
