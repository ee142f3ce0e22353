#pragma once
// A loopback TCP relay in front of a PostgreSQL server that can lose one answer: once
// armed with a statement's text, the session that next sends it has the statement run
// and committed by the server, whose whole answer (up to its ready-for-query message) the
// relay reads and drops, and then closes that session. The client sees its connection
// lost for a statement the server carried out, as when the network or the server's
// process fails between the commit and the answer. Other traffic passes unchanged.
#include <memory>
#include <string>

namespace test_support {

class AnswerCuttingProxy {
 public:
  explicit AnswerCuttingProxy(int server_port);
  ~AnswerCuttingProxy();
  AnswerCuttingProxy(const AnswerCuttingProxy&) = delete;
  AnswerCuttingProxy& operator=(const AnswerCuttingProxy&) = delete;

  int port() const;
  // The next statement holding `text` loses its answer (once).
  void cut_answer_to(const std::string& text);
  // Whether an armed cut has been made.
  bool cut() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
