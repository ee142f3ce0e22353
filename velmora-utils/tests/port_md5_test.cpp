#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "test_folder.hpp"
#include "velmora_utils/listen_report.hpp"
#include "velmora_utils/md5sum.hpp"
#include "velmora_utils/port.hpp"

using namespace velmora_utils;

namespace {

// Listens on `address` at a port below the kernel's ephemeral range (from 32768), so
// that no outgoing connection of a test running beside this one takes the next port
// between the search and the check; returns the fd and the port.
std::pair<int, std::uint16_t> listen_somewhere(in_addr_t address) {
  for (std::uint16_t port = 26000 + ::getpid() % 4000; port < 32000; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0)
      return {fd, port};
    ::close(fd);
  }
  ADD_FAILURE() << "no free port below the ephemeral range";
  return {-1, 0};
}

// As the program's servers bind: a connection of another test that lingers in TIME_WAIT
// on the port does not keep them out.
bool can_bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(Ports, OccupiedPortsAreSkipped) {
  for (in_addr_t address : {INADDR_ANY, INADDR_LOOPBACK}) {
    auto [fd, taken] = listen_somewhere(address);
    auto found = port::find_available_port(taken);
    ASSERT_TRUE(found.has_value());
    EXPECT_GT(*found, taken);
    EXPECT_TRUE(can_bind(*found));  // the probe socket is closed again
    ::close(fd);
  }
  EXPECT_FALSE(port::find_available_port(65535).has_value());
}

// Runs the start of a server with `start_on_free_ports` to its end.
tl::expected<std::vector<port::ServerPort>, std::string> started_on(std::vector<port::ServerPort> ports,
                                                                    port::StartOn start) {
  boost::asio::io_context io;
  auto result =
      boost::asio::co_spawn(io, port::start_on_free_ports(std::move(ports), std::move(start)), boost::asio::use_future);
  io.run();
  return result.get();
}

// A server whose start fails because its port was taken after the probe starts on the
// next free port (a held one skipped); any other failure, or a port taken at every try,
// is the start's error.
TEST(Ports, AStartWhosePortWasTakenMovesToTheNextFreePort) {
  auto [fd, held] = listen_somewhere(INADDR_LOOPBACK);
  const std::uint16_t first = static_cast<std::uint16_t>(held - 1);
  struct Case {
    const char* name;
    int taken_starts;  // starts that find their port taken
    bool other_failure;
    bool started;
  };
  const Case cases[] = {
      {"taken once", 1, false, true},
      {"taken until the last try", port::kStartTries - 1, false, true},
      {"taken at every try", port::kStartTries, false, false},
      {"another failure", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> tried;
    auto started = started_on({{"test server", first}},
                              [&](const std::vector<port::ServerPort>& ports)
                                  -> boost::asio::awaitable<tl::expected<void, port::StartFailure>> {
                                const std::uint16_t p = ports.at(0).port;
                                tried.push_back(p);
                                if (c.other_failure) co_return tl::unexpected(port::StartFailure{"no", std::nullopt});
                                if (static_cast<int>(tried.size()) <= c.taken_starts)
                                  co_return tl::unexpected(port::StartFailure{"in use", p});
                                co_return tl::expected<void, port::StartFailure>();
                              });
    EXPECT_EQ(started.has_value(), c.started);
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried[0], first);
    if (tried.size() > 1) EXPECT_GT(tried[1], held);  // the held port is skipped
    for (std::size_t i = 1; i < tried.size(); ++i) EXPECT_GT(tried[i], tried[i - 1]);
    if (started) EXPECT_EQ(started->at(0).port, tried.back());
    EXPECT_EQ(tried.size(), c.other_failure ? 1u : static_cast<std::size_t>(std::min(c.taken_starts + 1, port::kStartTries)));
  }
  ::close(fd);
}

// A server of two ports moves the one its own report names, whichever it is, and keeps
// the other; the port it moves to is none of its own, even when that one is free. A report that names a port not the
// server's is another failure.
TEST(Ports, OnlyThePortTheServersReportNamesMoves) {
  auto [fd_a, a] = listen_somewhere(INADDR_LOOPBACK);
  auto [fd_b, b] = listen_somewhere(INADDR_LOOPBACK);
  ::close(fd_b);  // free, most likely the port right above `a`: a move of `a` passes it by
  struct Case {
    const char* name;
    std::uint16_t named;  // the port the first start's report names
    bool started;
  };
  const Case cases[] = {{"the first port", a, true}, {"the second port", b, true}, {"a port not its own", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint16_t>> tried;
    auto started = started_on({{"gRPC", a}, {"HTTP", b}},
                              [&](const std::vector<port::ServerPort>& ports)
                                  -> boost::asio::awaitable<tl::expected<void, port::StartFailure>> {
                                tried.push_back({ports.at(0).port, ports.at(1).port});
                                if (tried.size() == 1) co_return tl::unexpected(port::StartFailure{"in use", c.named});
                                co_return tl::expected<void, port::StartFailure>();
                              });
    EXPECT_EQ(started.has_value(), c.started);
    if (!c.started) {
      EXPECT_EQ(tried.size(), 1u);
      continue;
    }
    ASSERT_EQ(tried.size(), 2u);
    const std::size_t moved = c.named == a ? 0 : 1;
    EXPECT_EQ(tried[1][1 - moved], tried[0][1 - moved]);
    EXPECT_GT(tried[1][moved], c.named);
    EXPECT_NE(tried[1][moved], tried[1][1 - moved]);
    EXPECT_EQ(started->at(moved).port, tried[1][moved]);
    EXPECT_EQ(started->at(moved).name, moved == 0 ? "gRPC" : "HTTP");
  }
  ::close(fd_a);
}

// What a child server's output says about its ports, however its chunks cut the lines.
TEST(Ports, AServersOutputTellsATakenPortOrThatItListens) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool taken, listening;
    std::optional<std::uint16_t> named = std::nullopt;  // the port a server of ours names as taken
  };
  const Case cases[] = {
      {"vector server, gRPC port",
       {"[error] cannot listen for gRPC on 127.0.0.1:30000: Address already in use\n"},
       true,
       false},
      {"phrase cut between chunks", {"bind: Address al", "ready in use\n"}, true, false},
      {"phrase cut into three", {"Addr", "ess already in ", "use"}, true, false},
      {"model server",
       {"srv    init: couldn't bind HTTP server socket, hostname: 127.0.0.1, port: 50100\n"},
       true,
       false},
      {"listening", {"[info] vector server list", "ening: gRPC 127.0.0.1:30000, HTTP 127.0.0.1:20500\n"}, false, true},
      {"another failure", {"cannot open storage /data: Permission denied\n"}, false, false},
      {"words apart", {"Address already\n", "in use\n"}, false, false},
      {"vector server names its port",
       {"[error] cannot listen for HTTP\n", "port-in-", "use=205", "01\n"},
       false,
       false,
       20501},
      {"the named port once the line ends", {"port-in-use=205"}, false, false},
      {"no number", {"port-in-use=\n"}, false, false},
      {"past the last port", {"port-in-use=70000\n"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port::ListenReport report("vector server listening");
    for (const auto& chunk : c.chunks) report.feed(chunk);
    EXPECT_EQ(report.port_taken(), c.taken);
    EXPECT_EQ(report.listening(), c.listening);
    EXPECT_EQ(report.taken_port(), c.named);
  }
  port::ListenReport silent;  // a server that announces nothing is never taken for listening
  silent.feed("anything at all");
  EXPECT_FALSE(silent.listening());
}

TEST(Md5, StreamsWholeFiles) {
  TestFolder t;
  test_support::write_file(t.root / "empty", "");
  test_support::write_file(t.root / "big", std::string(8193, 'a'));
  EXPECT_EQ(*md5sum::md5sum(t.root / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*md5sum::md5sum(t.root / "big"), "b7652d9bca37038c342cc0c492dd70f9");
  EXPECT_FALSE(md5sum::md5sum(t.root / "missing").has_value());
}
