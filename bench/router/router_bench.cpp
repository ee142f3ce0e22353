// Round trips through the assembled API router, in process: build the request, run it
// through every layer and the handler, receive the response. Prints the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "server/response.hpp"

namespace {

using namespace server;
namespace asio = boost::asio;

// Shared by the Authorization header that main builds and by the comparison in MemoryLookup; both
// must use this constant for the lookup to find the caller.
const std::string kKey = "VM-benchbenchbenchbenchbenchbench01";

// Answers from constants in coroutines that have nothing to wait for, so no database or network
// time enters the samples.
class MemoryLookup : public middlewares::auth::CallerLookup {
 public:
  asio::awaitable<tl::expected<std::optional<std::int64_t>, middlewares::auth::LookupError>> user_id_by_name(
      std::string) override {
    co_return std::optional<std::int64_t>(1);
  }
  asio::awaitable<tl::expected<std::optional<std::pair<std::int64_t, bool>>, middlewares::auth::LookupError>>
  check_api_key(std::string key) override {
    if (key == kKey) co_return std::optional<std::pair<std::int64_t, bool>>({7, false});
    // An unknown key is a successful lookup with an empty optional, kept apart from a LookupError,
    // which would mean that the lookup itself failed.
    co_return std::optional<std::pair<std::int64_t, bool>>();
  }
};

struct Item {
  std::string name;
  std::int64_t count = 0;
};
// Fills a local Item field by field and hands it out only if read_struct succeeded, so a half-read
// item never leaves the function.
utils::strict_json::Result<Item> read_item(const utils::strict_json::Value& value) {
  namespace sj = utils::strict_json;
  Item item;
  auto read = sj::read_struct(value, "Item", {{"name"}, {"count"}},
                              [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                                // The index follows the order of the name list above: 0 is "name",
                                // the rest is "count". Reordering or extending that list means
                                // changing this branch too.
                                if (i == 0) {
                                  auto name = sj::read_string(field);
                                  if (!name) return tl::unexpected("name: " + name.error());
                                  item.name = std::move(*name);
                                  return {};
                                }
                                auto count = sj::read_i64(field);
                                if (!count) return tl::unexpected("count: " + count.error());
                                item.count = *count;
                                return {};
                              });
  if (!read) return tl::unexpected(read.error());
  return item;
}
// nlohmann finds this by argument-dependent lookup, so it has to stay in the namespace of Item.
void to_json(nlohmann::ordered_json& j, const Item& i) { j = {{"name", i.name}, {"count", i.count}}; }

ApiRouter json_route() {
  Operation op;
  op.path = "/v1/api/bench/item";
  op.methods = {http::verb::post};
  op.operation = {{"responses", {{"200", {{"description", ""}}}}}};
  ApiRouter r;
  r.routes(op, [](RequestContext& ctx) -> asio::awaitable<Response> {
    auto item = request::extractor::strict_body(ctx, read_item);
    // The error of strict_body is itself the response, so a body that read_item rejects is
    // answered without reaching the success path.
    if (!item) co_return item.error();
    co_return response::success(*item, "item stored").into_response();
  });
  return r;
}

// Times each round from building the request to holding the response, and returns the middle
// sample. Needs at least one round, since the middle element is read unconditionally.
template <class MakeRequest>
double median_us(const Router& router, asio::io_context& io, MakeRequest make, int rounds, unsigned expect) {
  std::vector<double> samples;
  samples.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Response> out;
    asio::co_spawn(io, router.call(make()), [&](std::exception_ptr, Response r) { out = std::move(r); });
    // run() leaves the context stopped once it is out of work. Without the restart, the next run()
    // would return at once and `out` would stay empty.
    io.restart();
    io.run();
    const auto end = std::chrono::steady_clock::now();
    // One missing or unexpected status ends the whole process, so a median never mixes in the
    // times of error answers.
    if (!out || static_cast<unsigned>(out->status()) != expect) {
      std::fprintf(stderr, "unexpected answer\n");
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  // Only the middle position needs its sorted value, so a full sort is avoided. With 200000
  // samples that is index 100000, the upper of the two middle ones.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  // Keeps log lines below warning level out of the timed rounds.
  spdlog::set_level(spdlog::level::warn);
  conf::Config c{};
  c.base_uri = "/v1/api";
  c.max_upload_size_mb = 100;
  c.local_file_dir = "/nonexistent";
  auto config = std::make_shared<const conf::Config>(c);
  auto [router, state] = build_app(
      AppState{ChatManager(), {}, std::make_shared<MemoryLookup>()}, [config] { return config; }, json_route());

  asio::io_context io;
  const std::string body = R"({"name":"a paper about graphs","count":12})";
  auto health = [] { return make_request(http::verb::get, "/api/health"); };
  // Headers and request are built anew on each call, inside the timed span, so their cost is part
  // of the JSON figure.
  auto json = [&] {
    return make_request(http::verb::post, "/v1/api/bench/item",
                        {{"Authorization", "Bearer " + kKey}, {"Content-Type", "application/json"}}, body);
  };
  median_us(router, io, health, 20000, 200);  // warm-up
  median_us(router, io, json, 20000, 200);
  const double health_us = median_us(router, io, health, 200000, 200);
  const double json_us = median_us(router, io, json, 200000, 200);
  std::fprintf(stderr, "health: %.2f us, authenticated JSON: %.2f us (medians)\n", health_us, json_us);
  std::printf("RESULT router health_us=%.2f json_us=%.2f\n", health_us, json_us);
  return 0;
}
