#pragma once
// A loopback stand-in for the remote document-AI service: an uploaded document becomes
// a job that reports "running" at its first status check and "completed" after; its
// result is a document tree with one text node per paragraph the test said the file
// holds. A file the fake was told nothing about is refused at upload.
#include <memory>
#include <string>
#include <vector>

#include "test_support/fake_http.hpp"

namespace test_support {

class DocumentAiFake {
 public:
  DocumentAiFake();
  ~DocumentAiFake();
  DocumentAiFake(const DocumentAiFake&) = delete;
  DocumentAiFake& operator=(const DocumentAiFake&) = delete;

  std::string base_url() const;

  // The paragraphs the service finds in an uploaded file of this name.
  void paragraphs_for(const std::string& file_name, std::vector<std::string> paragraphs);

  // The names of the files uploaded so far, in order.
  std::vector<std::string> uploaded() const;

  // The server underneath, for recorded requests and injected faults.
  FakeHttpServer& server();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
