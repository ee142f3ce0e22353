#pragma once
// Shared pieces of the server tests: a configuration the test controls, caller look-ups
// without a database, and a capture of the error-level log lines.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "conf/config.hpp"
#include "server/app.hpp"
#include "server/middlewares/auth.hpp"
#include "server/openapi.hpp"
#include "server/response.hpp"

namespace server_test {

// The configuration handed to the router, replaceable between requests.
class TestConfig {
 public:
  TestConfig() {
    conf::Config c{};
    c.base_uri = "/v1/api";
    c.max_upload_size_mb = 1;
    c.disable_key = false;
    current_.store(std::make_shared<const conf::Config>(c));
  }
  void edit(const std::function<void(conf::Config&)>& change) {
    conf::Config c = *current_.load();
    change(c);
    current_.store(std::make_shared<const conf::Config>(std::move(c)));
  }
  server::middlewares::auth::ConfigSource source() {
    return [this] { return current_.load(); };
  }

 private:
  std::atomic<std::shared_ptr<const conf::Config>> current_;
};

// Callers kept in memory: keys map to (user id, system_admin); "fail" in a key makes the
// look-up fail like a broken database.
class StubLookup : public server::middlewares::auth::CallerLookup {
 public:
  std::map<std::string, std::pair<std::int64_t, bool>> keys;
  std::optional<std::int64_t> admin_id;
  bool fail_users = false;

  boost::asio::awaitable<tl::expected<std::optional<std::int64_t>, server::middlewares::auth::LookupError>>
  user_id_by_name(std::string name) override {
    if (fail_users) co_return tl::unexpected(refused());
    if (name == "Admin") co_return admin_id;
    co_return std::nullopt;
  }
  boost::asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, server::middlewares::auth::LookupError>>
  check_api_key(std::string key) override {
    if (key.find("fail") != std::string::npos) co_return tl::unexpected(refused());
    auto it = keys.find(key);
    if (it == keys.end()) co_return std::nullopt;
    co_return it->second;
  }

 private:
  static server::middlewares::auth::LookupError refused() {
    return server::middlewares::auth::LookupError::database("query db error: connection refused");
  }
};

// GET "/v1/api/probe/whoami": the caller attached by authentication, or null.
inline server::ApiRouter whoami_routes() {
  server::Operation op;
  op.path = "/v1/api/probe/whoami";
  op.methods = {server::http::verb::get};
  op.operation = {{"responses", {{"200", {{"description", ""}}}}}};
  server::ApiRouter r;
  r.routes(op, [](server::RequestContext& ctx) -> boost::asio::awaitable<server::Response> {
    nlohmann::ordered_json who;
    if (auto* u = ctx.extensions.get<server::AuthenticatedUser>()) {
      who = {{"user_id", u->user_id}, {"system_admin", u->system_admin}};
    }
    co_return server::response::success(who, "caller").into_response();
  });
  return r;
}

// Collects formatted log lines of the default logger while alive.
class LogCapture {
 public:
  LogCapture() {
    sink_ = std::make_shared<Sink>();
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<std::string> lines() const {
    std::lock_guard g(sink_->lines_mutex);
    return sink_->lines;
  }
  std::vector<std::string> lines_containing(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  void clear() {
    std::lock_guard g(sink_->lines_mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t buf;
      formatter_->format(msg, buf);
      std::string line(buf.data(), buf.size());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard g(lines_mutex);
      lines.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace server_test
