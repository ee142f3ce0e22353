#include "vector_server/server.hpp"

#include <cerrno>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <openssl/crypto.h>

#include <spdlog/spdlog.h>

#include "grpc_listener.hpp"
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
  // Declared after the server it hands connections to, so that it is gone first.
  std::unique_ptr<GrpcListener> grpc_listener;
  std::unique_ptr<HttpServer> http;
};

namespace {

// A start that failed at a port's bind: the port is named as taken when another program
// holds it.
StartError listen_failure(const char* what, const ServerConfig& config, std::uint16_t port, int error,
                          const std::string& text) {
  StartError failure{
      std::string("cannot listen for ") + what + " on " + config.host + ":" + std::to_string(port) + ": " + text,
      std::nullopt};
  if (error == EADDRINUSE) failure.port_taken = port;
  return failure;
}

}  // namespace

tl::expected<std::unique_ptr<Server>, StartError> Server::start(const ServerConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config.snapshots_path, ec);
  auto store = Store::open(config.storage_path);
  if (!store)
    return tl::unexpected(
        StartError{"cannot open storage " + config.storage_path.string() + ": " + store.error().message, std::nullopt});

  std::unique_ptr<Server> server(new Server());
  auto& impl = *(server->impl_ = std::make_unique<Impl>());
  impl.store = std::move(*store);
  impl.auth = std::make_unique<Authenticator>(config.api_key);
  impl.health = std::make_unique<HealthService>();
  impl.collections = std::make_unique<CollectionsService>(*impl.store, *impl.auth);
  impl.points = std::make_unique<PointsService>(*impl.store, *impl.auth);
  impl.snapshots = std::make_unique<qdrant::Snapshots::Service>();

  // The gRPC port is bound here, not by the library, which says only that it failed: the
  // bind's own error tells a port another program holds from any other failure.
  auto listener = GrpcListener::open(config.host, config.grpc_port);
  if (!listener)
    return tl::unexpected(
        listen_failure("gRPC", config, config.grpc_port, listener.error().error, listener.error().text));
  impl.grpc_listener = std::move(*listener);

  grpc::ServerBuilder builder;
  auto acceptor = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, grpc::InsecureServerCredentials());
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
  if (!impl.grpc_server) return tl::unexpected(StartError{"cannot start the gRPC server", std::nullopt});
  impl.grpc_listener->serve(std::move(acceptor));

  impl.http = std::make_unique<HttpServer>(*impl.store, config.api_key);
  if (auto listening = impl.http->start(config.http_port); !listening) {
    server->shutdown();
    return tl::unexpected(
        listen_failure("HTTP", config, config.http_port, listening.error().error, listening.error().text));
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
  if (impl_->grpc_listener) impl_->grpc_listener->stop();
  if (impl_->grpc_server) impl_->grpc_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

}  // namespace vector_server
