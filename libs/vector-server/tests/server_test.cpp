// The running server in this process: what its gRPC API refuses and with which message,
// HTTP connections that end with the server instead of outliving it, and ports that
// refuse new connections once it is shut down.
#include <cmath>
#include <limits>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "test_support/temp_dir.hpp"

#include "collections_service.grpc.pb.h"
#include "points_service.grpc.pb.h"
#include "vector_server/server.hpp"
#include "utils/loopback_port.hpp"

namespace vector_server {
namespace {

struct Running {
  test_support::TempDir dir{"server"};
  ServerConfig config;
  std::unique_ptr<Server> server;
  std::shared_ptr<grpc::Channel> channel;

  Running() {
    config.storage_path = dir / "storage";
    config.snapshots_path = dir / "snapshots";
    config.grpc_port = utils::free_loopback_port();
    config.http_port = utils::free_loopback_port();
    auto started = Server::start(config);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (started) server = std::move(*started);
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(config.grpc_port), grpc::InsecureChannelCredentials());
  }
  ~Running() { server.reset(); }
};

qdrant::PointStruct point(std::uint64_t id, std::vector<float> v) {
  qdrant::PointStruct p;
  p.mutable_id()->set_num(id);
  for (float x : v) p.mutable_vectors()->mutable_vector()->mutable_dense()->add_data(x);
  return p;
}

TEST(Server, RefusesBadQueriesAndNamesWithAMessage) {
  Running r;
  ASSERT_TRUE(r.server);
  auto collections = qdrant::Collections::NewStub(r.channel);
  auto points = qdrant::Points::NewStub(r.channel);
  {
    qdrant::CreateCollection create;
    create.set_collection_name("c");
    create.mutable_vectors_config()->mutable_params()->set_size(2);
    create.mutable_vectors_config()->mutable_params()->set_distance(qdrant::Dot);
    qdrant::CollectionOperationResponse out;
    grpc::ClientContext ctx;
    ASSERT_TRUE(collections->Create(&ctx, create, &out).ok());
    qdrant::UpsertPoints up;
    up.set_collection_name("c");
    up.set_wait(true);
    for (std::uint64_t id = 1; id <= 3; ++id) *up.add_points() = point(id, {1.0f, static_cast<float>(id)});
    qdrant::PointsOperationResponse upserted;
    grpc::ClientContext uctx;
    ASSERT_TRUE(points->Upsert(&uctx, up, &upserted).ok());
  }

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct QueryCase {
    const char* what;
    std::vector<float> vector;
    std::uint64_t limit, offset;
    grpc::StatusCode code;
    std::size_t results;
  };
  const QueryCase queries[] = {
      {"NaN value", {nan, 1.0f}, 10, 0, grpc::StatusCode::INVALID_ARGUMENT, 0},
      {"infinite value", {1.0f, -inf}, 10, 0, grpc::StatusCode::INVALID_ARGUMENT, 0},
      {"limit and offset that would wrap",
       {1.0f, 1.0f},
       std::numeric_limits<std::uint64_t>::max(),
       1,
       grpc::StatusCode::OK,
       2},
      {"ordinary query", {1.0f, 1.0f}, 2, 0, grpc::StatusCode::OK, 2},
  };
  for (const auto& c : queries) {
    SCOPED_TRACE(c.what);
    qdrant::QueryPoints q;
    q.set_collection_name("c");
    for (float x : c.vector) q.mutable_query()->mutable_nearest()->mutable_dense()->add_data(x);
    q.set_limit(c.limit);
    q.set_offset(c.offset);
    qdrant::QueryResponse out;
    grpc::ClientContext ctx;
    const auto status = points->Query(&ctx, q, &out);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    if (!status.ok()) EXPECT_NE(status.error_message().find("finite"), std::string::npos) << status.error_message();
    EXPECT_EQ(static_cast<std::size_t>(out.result_size()), c.results);
    for (const auto& hit : out.result()) EXPECT_TRUE(std::isfinite(hit.score()));
  }

  const std::string names[] = {"..", ".", "tab\there", "bell\x07", std::string("\xff\xfe", 2), std::string("a\xc3", 2)};
  for (const auto& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    qdrant::CreateCollection create;
    create.set_collection_name(name);
    create.mutable_vectors_config()->mutable_params()->set_size(2);
    create.mutable_vectors_config()->mutable_params()->set_distance(qdrant::Dot);
    qdrant::CollectionOperationResponse out;
    grpc::ClientContext ctx;
    const auto status = collections->Create(&ctx, create, &out);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_FALSE(status.error_message().empty());
    qdrant::CountPoints count;
    count.set_collection_name(name);
    qdrant::CountResponse counted;
    grpc::ClientContext cctx;
    const auto count_status = points->Count(&cctx, count, &counted);
    EXPECT_EQ(count_status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_FALSE(count_status.error_message().empty());
  }
}

// A second server on a port of a running one does not start, saying the port is in use
// (the program that starts it then moves to another port), and the first still answers
// every call itself (a shared port would hand some of its calls to the second).
TEST(Server, APortInUseFailsTheStartOfASecondServer) {
  Running first;
  ASSERT_TRUE(first.server);
  struct Case {
    const char* port;
    bool grpc_taken;
  };
  for (const Case c : {Case{"gRPC", true}, Case{"HTTP", false}}) {
    SCOPED_TRACE(c.port);
    test_support::TempDir dir("second");
    ServerConfig second = first.config;
    second.storage_path = dir / "storage";
    second.snapshots_path = dir / "snapshots";
    (c.grpc_taken ? second.http_port : second.grpc_port) = utils::free_loopback_port();
    second.api_key = "another key";
    auto started = Server::start(second);
    EXPECT_FALSE(started);
    if (!started) {
      EXPECT_NE(started.error().message.find(std::string("cannot listen for ") + c.port), std::string::npos);
      EXPECT_NE(started.error().message.find("Address already in use"), std::string::npos) << started.error().message;
      // Named from the server's own bind, for the program that moves the port.
      EXPECT_EQ(started.error().port_taken, c.grpc_taken ? second.grpc_port : second.http_port);
    }
  }
  auto collections = qdrant::Collections::NewStub(first.channel);
  for (int i = 0; i < 20; ++i) {
    qdrant::ListCollectionsRequest request;
    qdrant::ListCollectionsResponse response;
    grpc::ClientContext ctx;
    const auto status = collections->List(&ctx, request, &response);
    EXPECT_TRUE(status.ok()) << i << ": " << status.error_message();
  }
}

TEST(Server, OpenHttpConnectionsEndWithTheServer) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  Running r;
  ASSERT_TRUE(r.server);
  asio::io_context io;
  const asio::ip::tcp::endpoint http_port(asio::ip::make_address("127.0.0.1"), r.config.http_port);
  // One idle keep-alive connection, one with half a request sent.
  asio::ip::tcp::socket idle(io), half(io);
  idle.connect(http_port);
  half.connect(http_port);
  {
    http::request<http::empty_body> req{http::verb::get, "/healthz", 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(idle, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(idle, buffer, res);
    EXPECT_EQ(res.body(), "healthz check passed");
  }
  asio::write(half, asio::buffer(std::string("GET /collections HTTP/1.1\r\nHost: x\r\n")));

  r.server.reset();

  for (auto* socket : {&idle, &half}) {
    // The rest of the request finds the connection closed; nothing serves it any more.
    boost::system::error_code ec;
    asio::write(*socket, asio::buffer(std::string("\r\n")), ec);
    char byte;
    socket->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
}

// Once the server is shut down, a client that connects to either port is refused at
// once, before the server object goes: none is left waiting in a backlog nobody reads.
TEST(Server, AShutDownServerRefusesNewConnections) {
  namespace asio = boost::asio;
  Running r;
  ASSERT_TRUE(r.server);
  r.server->shutdown();
  asio::io_context io;
  for (const std::uint16_t port : {r.config.grpc_port, r.config.http_port}) {
    SCOPED_TRACE(port);
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused) << ec.message();
  }
}

}  // namespace
}  // namespace vector_server
