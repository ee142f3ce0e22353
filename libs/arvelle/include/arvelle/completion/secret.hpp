#pragma once
// A secret text: no printable form, and its bytes are wiped when it is dropped.
#include <string>
#include <string_view>

namespace arvelle::completion {

class SecretString {
 public:
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  ~SecretString();
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  // The secret itself, for the one place that sends it.
  std::string_view expose() const { return value_; }

 private:
  std::string value_;
};

}  // namespace arvelle::completion
