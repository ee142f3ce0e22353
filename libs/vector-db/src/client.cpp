#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <conf/config.hpp>
#include <conf/mask.hpp>
#include <tracing/tracing.hpp>

#include "channel.hpp"

namespace vector_db {

namespace {

constexpr int kMaxMessageBytes = 256 * 1024 * 1024;

struct Target {
  std::string address;
  bool tls = false;
};

tl::expected<Target, std::string> parse_url(std::string_view url) {
  Target t;
  std::string_view rest = url;
  if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
  } else if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
    t.tls = true;
  } else if (rest.find("://") != std::string_view::npos) {
    return tl::unexpected(std::string("unsupported URL scheme"));
  }
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return tl::unexpected(std::string("URL names no host"));
  t.address = std::string(rest);
  if (t.address.find(':') == std::string::npos || t.address.back() == ']') t.address += t.tls ? ":443" : ":6334";
  return t;
}

// Waits for the channel's connection until `deadline` or `stop`, in short slices: the
// library's own wait cannot be interrupted.
bool wait_connected(grpc::Channel& channel, std::chrono::system_clock::time_point deadline, std::stop_token stop) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) return false;
    if (channel.WaitForConnected(std::min(deadline, now + kSlice))) return true;
  }
}

Error stopped() {
  return Error{Error::Kind::client, grpc::StatusCode::CANCELLED, "the connection to the vector server was stopped"};
}

}  // namespace

Result<QdrantVectorDB> QdrantVectorDB::create(std::string_view url, std::string api_key, ClientOptions options,
                                              std::stop_token stop) {
  auto target = parse_url(url);
  if (!target)
    return tl::unexpected(Error{Error::Kind::client, grpc::StatusCode::INVALID_ARGUMENT,
                                "invalid URI " + conf::mask_url(url) + ": " + target.error()});
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH, kMaxMessageBytes);
  args.SetInt(GRPC_ARG_MAX_SEND_MESSAGE_LENGTH, kMaxMessageBytes);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
  auto creds = target->tls ? grpc::SslCredentials(grpc::SslCredentialsOptions()) : grpc::InsecureChannelCredentials();

  auto ch = std::make_shared<Channel>();
  ch->channel = grpc::CreateCustomChannel(target->address, creds, args);
  ch->collections = qdrant::Collections::NewStub(ch->channel);
  ch->points = qdrant::Points::NewStub(ch->channel);
  ch->health = qdrant::Qdrant::NewStub(ch->channel);
  ch->address = target->address;
  ch->api_key = std::move(api_key);
  ch->options = options;

  QdrantVectorDB db;
  db.channel_ = ch;
  // The version is only compared for the log; an unreachable server is not an
  // error of construction (the client is kept and reconnects by itself).
  const bool connected =
      wait_connected(*ch->channel, std::chrono::system_clock::now() + options.connect_timeout, stop);
  if (stop.stop_requested()) return tl::unexpected(stopped());
  if (!connected) {
    TRACE_WARN(kTarget, "vector server {} not reachable within {} ms", conf::mask_url(url),
               options.connect_timeout.count());
  } else if (auto reply = db.health_check(stop)) {
    TRACE_DEBUG(kTarget, "vector server {} version {}", reply->title(), reply->version());
  } else {
    if (stop.stop_requested()) return tl::unexpected(stopped());
    TRACE_WARN(kTarget, "vector server version check failed: {}", reply.error().text());
  }
  TRACE_INFO(kTarget, "Qdrant client created successfully.");
  return db;
}

Result<qdrant::HealthCheckReply> QdrantVectorDB::health_check(std::stop_token stop) const {
  return channel_->call(*channel_->health, &qdrant::Qdrant::Stub::HealthCheck, qdrant::HealthCheckRequest{}, stop);
}

Result<std::shared_ptr<const QdrantVectorDB>> qdrant_instance() {
  // The client of the configured address and key, kept while they stay the same: the
  // program's own vector server can move to another port as it starts, after other parts
  // of the program have used the client. The client of an address left behind ends with
  // its last caller. The lock guards the kept client only, never the connection's wait.
  using Target = std::pair<std::string, std::string>;
  using Made = std::shared_ptr<const Result<QdrantVectorDB>>;
  struct Kept {
    std::mutex mutex;
    Target target;
    Made client;
  };
  static Kept kept;
  const auto current = [] {
    auto cfg = conf::config();
    return Target{cfg->qdrant_url, cfg->qdrant_api_key};
  };
  const Target target = current();
  Made instance;
  {
    std::lock_guard lock(kept.mutex);
    if (kept.client && kept.target == target) instance = kept.client;
  }
  if (!instance) {
    auto made = std::make_shared<const Result<QdrantVectorDB>>(QdrantVectorDB::create(target.first, target.second));
    std::lock_guard lock(kept.mutex);
    if (kept.client && kept.target == target) {
      instance = kept.client;  // a caller that made one meanwhile wins: all share its channel
    } else {
      instance = std::move(made);
      // Kept unless the configuration moved on while it was made.
      if (current() == target) {
        kept.target = target;
        kept.client = instance;
      }
    }
  }
  if (!*instance) return tl::unexpected(Error::wrap("Qdrant init failed.: ", instance->error()));
  return std::shared_ptr<const QdrantVectorDB>(instance, &**instance);
}

Result<qdrant::QueryResponse> QdrantVectorDB::query(const qdrant::QueryPoints& request, std::stop_token stop) const {
  return channel_->call(*channel_->points, &qdrant::Points::Stub::Query, request, stop);
}

Result<qdrant::QueryGroupsResponse> QdrantVectorDB::query_groups(const qdrant::QueryPointGroups& request,
                                                                 std::stop_token stop) const {
  return channel_->call(*channel_->points, &qdrant::Points::Stub::QueryGroups, request, stop);
}

Result<qdrant::ScrollResponse> QdrantVectorDB::scroll(const qdrant::ScrollPoints& request) const {
  return channel_->call(*channel_->points, &qdrant::Points::Stub::Scroll, request);
}

Result<std::uint64_t> QdrantVectorDB::count(const std::string& name, const qdrant::Filter* filter) const {
  qdrant::CountPoints request;
  request.set_collection_name(name);
  request.set_exact(true);
  if (filter) *request.mutable_filter() = *filter;
  auto r = channel_->call(*channel_->points, &qdrant::Points::Stub::Count, request);
  if (!r) return tl::unexpected(r.error());
  return r->result().count();
}

}  // namespace vector_db
