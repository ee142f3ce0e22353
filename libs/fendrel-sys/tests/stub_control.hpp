#pragma once
// Controls of the stand-in parsing library used by the binding's tests.
extern "C" {
struct StubCounts {
  int created;
  int attached;
  int detached;
  int parsed;
};
void stub_set_answer(const char* text, int null_answer);
StubCounts stub_counts();
int stub_last_length();
const char* stub_last_type();
}
