// The queue's Redis client against a real server: each command gets its own reply
// whether the reply comes back at once, in many pieces, or only after the client has
// stopped looking for it and sleeps on the socket; and a connection the server drops
// while a command waits gives an I/O error and is replaced in the shared set.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "storage/redis_client.hpp"
#include "test_support/redis_server.hpp"
#include "test_support/wait.hpp"

using namespace pipeline_job::storage::redis;
using namespace std::chrono_literals;

namespace {

test_support::RedisServer& server() {
  static test_support::RedisServer s;
  return s;
}

std::unique_ptr<Connection> connect() {
  auto address = Address::parse(server().url());
  EXPECT_TRUE(address) << address.error();
  auto conn = Connection::open(*address);
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

}  // namespace

TEST(RedisClient, EachCommandGetsItsOwnReplyHoweverItArrives) {
  auto conn = connect();
  const std::string big(4 << 20, 'x');  // many socket reads
  struct Case {
    const char* what;
    std::vector<std::string> command;
    Reply::Type type;
    std::string text;
    std::chrono::milliseconds at_least{0};
  };
  const Case cases[] = {
      {"a quick status", {"SET", "k", "v"}, Reply::Type::Status, "OK"},
      {"a quick string", {"GET", "k"}, Reply::Type::String, "v"},
      {"a large value written", {"SET", "big", big}, Reply::Type::Status, "OK"},
      {"a large value read", {"GET", "big"}, Reply::Type::String, big},
      // The server answers after 300 ms, long after the client stopped looking.
      {"a late nil", {"BLPOP", "nothing", "0.3"}, Reply::Type::Nil, "", 300ms},
      {"the next quick one", {"GET", "k"}, Reply::Type::String, "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    auto reply = conn->command(c.command);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    EXPECT_EQ(reply->type, c.type);
    EXPECT_TRUE(reply->text == c.text) << reply->text.size() << " bytes";
  }
  auto wrong = conn->command({"LPUSH", "k", "x"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("ResponseError: WRONGTYPE", 0), 0u) << wrong.error();
  EXPECT_FALSE(conn->broken());
  EXPECT_EQ(conn->command({"GET", "k"})->text, "v");  // the error reply was its own
}

TEST(RedisClient, AConnectionDroppedWhileACommandWaitsGivesAnIoErrorAndIsReplaced) {
  ConnectionSet set(*Address::parse(server().url()));
  ASSERT_TRUE(set.command({"CLIENT", "SETNAME", "dropped-one"}));
  auto killer = connect();
  std::thread kill([&] {
    // Once the other connection waits in its BLPOP, the server drops it.
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          return killer->command({"CLIENT", "LIST"})->text.find("name=dropped-one") != std::string::npos &&
                 killer->command({"CLIENT", "LIST"})->text.find("cmd=blpop") != std::string::npos;
        },
        10s));
    EXPECT_TRUE(killer->command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}));
  });
  auto waited = set.command({"BLPOP", "nothing", "20"});
  kill.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().rfind("IoError: ", 0), 0u) << waited.error();
  auto after = set.command({"PING"});  // on a new connection
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->text, "PONG");
}
