#include "vector_server/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <openssl/crypto.h>

#include <spdlog/spdlog.h>

#include "grpc_services.hpp"
#include "http_routes.hpp"
#include "snapshots_service.grpc.pb.h"

namespace vector_server {

namespace {
constexpr int kMaxMessageBytes = 256 * 1024 * 1024;

// Statuses the framework sends without a message get one: a request that does not
// decode (a text field that is not UTF-8, a broken message) is answered with INTERNAL,
// and a method of the protocol this server does not implement with UNIMPLEMENTED.
class StatusWithMessage final : public grpc::experimental::Interceptor {
 public:
  explicit StatusWithMessage(std::string method) : method_(std::move(method)) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(grpc::experimental::InterceptionHookPoints::PRE_SEND_STATUS)) {
      const grpc::Status status = methods->GetSendStatus();
      if (status.error_code() == grpc::StatusCode::INTERNAL && status.error_message().empty())
        methods->ModifySendStatus({grpc::StatusCode::INVALID_ARGUMENT,
                                   "Request could not be decoded: a text field is not valid UTF-8 or the message is "
                                   "malformed"});
      if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && status.error_message().empty())
        methods->ModifySendStatus(
            {grpc::StatusCode::UNIMPLEMENTED, "Method " + method_ + " is not implemented by this server"});
    }
    methods->Proceed();
  }

 private:
  std::string method_;
};

class StatusWithMessageFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    return new StatusWithMessage(info->method() ? info->method() : "");
  }
};
// Why `host:port` could not be listened on, as a bind of its own finds it (the gRPC
// library does not say): "Address already in use" for a port another program holds, so
// that the starting program knows to move to another port. Empty when the bind succeeds.
std::string bind_failure(const std::string& host, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return "";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int error = errno;
  ::close(fd);
  return bound ? "" : std::strerror(error);
}
}  // namespace

bool key_matches(const std::string& presented, const std::string& expected) {
  return presented.size() == expected.size() && CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

struct Server::Impl {
  std::unique_ptr<Store> store;
  std::unique_ptr<Authenticator> auth;
  std::unique_ptr<HealthService> health;
  std::unique_ptr<CollectionsService> collections;
  std::unique_ptr<PointsService> points;
  // Answers every method with UNIMPLEMENTED, which the interceptor names.
  std::unique_ptr<qdrant::Snapshots::Service> snapshots;
  std::unique_ptr<grpc::Server> grpc_server;
  std::unique_ptr<HttpServer> http;
};

tl::expected<std::unique_ptr<Server>, std::string> Server::start(const ServerConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config.snapshots_path, ec);
  auto store = Store::open(config.storage_path);
  if (!store)
    return tl::unexpected("cannot open storage " + config.storage_path.string() + ": " + store.error().message);

  std::unique_ptr<Server> server(new Server());
  auto& impl = *(server->impl_ = std::make_unique<Impl>());
  impl.store = std::move(*store);
  impl.auth = std::make_unique<Authenticator>(config.api_key);
  impl.health = std::make_unique<HealthService>();
  impl.collections = std::make_unique<CollectionsService>(*impl.store, *impl.auth);
  impl.points = std::make_unique<PointsService>(*impl.store, *impl.auth);
  impl.snapshots = std::make_unique<qdrant::Snapshots::Service>();

  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort(config.host + ":" + std::to_string(config.grpc_port), grpc::InsecureServerCredentials(),
                           &bound);
  // The library shares a port with any other server of the same user by default: a second
  // server on the port would take part of the first one's connections (and refuse them,
  // its key being another). A port in use fails the start instead.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  // Clients keep idle connections alive with a ping every 30 s; the library's default
  // policy answers those with GOAWAY "too_many_pings" and drops the connection under a
  // caller's next request.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10000);
  builder.RegisterService(impl.health.get());
  builder.RegisterService(impl.collections.get());
  builder.RegisterService(impl.points.get());
  builder.RegisterService(impl.snapshots.get());
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<StatusWithMessageFactory>());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  impl.grpc_server = builder.BuildAndStart();
  if (!impl.grpc_server || bound == 0) {
    const std::string why = bind_failure(config.host, config.grpc_port);
    return tl::unexpected("cannot listen for gRPC on " + config.host + ":" + std::to_string(config.grpc_port) +
                          (why.empty() ? "" : ": " + why));
  }

  impl.http = std::make_unique<HttpServer>(*impl.store, config.api_key);
  std::string error;
  if (!impl.http->start(config.http_port, error)) {
    impl.grpc_server->Shutdown();
    return tl::unexpected("cannot listen for HTTP on " + config.host + ":" + std::to_string(config.http_port) + ": " +
                          error);
  }
  spdlog::info("vector server listening: gRPC {}:{}, HTTP {}:{}{}", config.host, config.grpc_port, config.host,
               config.http_port, config.api_key ? " (API key required)" : "");
  return server;
}

Server::~Server() { shutdown(); }

void Server::wait() {
  if (impl_ && impl_->grpc_server) impl_->grpc_server->Wait();
}

void Server::shutdown() {
  if (!impl_) return;
  if (impl_->http) impl_->http->stop();
  if (impl_->grpc_server) impl_->grpc_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

}  // namespace vector_server
