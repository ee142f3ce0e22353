// The official gRPC client of the vector database (node, from the project's npm
// packages) against the real server program: client_protocol_test.mjs holds the table
// of cases and prints one line per case; this test starts the server, runs it and
// fails with it. A missing node or client package fails the test as well.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/vector_server.hpp"

extern char** environ;

namespace {

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClientProtocol, TheOfficialClientGetsWhatTheProtocolDocuments) {
  ASSERT_NE(std::getenv("VELMORA_NPM_DIR"), nullptr) << "run through ctest, which names the npm packages";
  test_support::VectorServer server;
  EXPECT_EQ(run({VELMORA_NODE_PROGRAM, VELMORA_CLIENT_TEST_SCRIPT, server.url()}), 0)
      << "the cases marked FAIL above answer otherwise than documented";
}

}  // namespace
