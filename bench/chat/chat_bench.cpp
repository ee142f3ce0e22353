// Chat turns as the page asks for them. Each side reads the same scripted model stream
// (1,000 one-token deltas from the loopback model fake, which stamps each flush):
// - the turn: `velmora_stream` through the bridge, the assembled router with real keys,
//   a throwaway PostgreSQL, the agent runtime (general_qa, one model call), and a page
//   sink that stamps every message and keeps a copy of its text, as the real pages do;
// - the reference: a bare libcurl SSE reader of the same stream, read right after each
//   turn.
// First token: the fake's flush of the first delta to that delta's frame at the page.
// Per token: (first-to-last delta span at the page - the same span at the bare reader)
// / 999, the median over the turns. Every frame must be a well-formed event, in order.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "server/app.hpp"
#include "server/db_caller_lookup.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/config_env.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/pg_cluster.hpp"
#include "velmora_lib/command/commands.hpp"
#include "velmora_lib/state.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kTurns = 50;
constexpr int kTokens = 1000;
constexpr const char* kSecret = "chat-bench-secret";
// What marks a delta of the script in the raw model stream.
constexpr std::string_view kDeltaMark = R"("content":" t)";

std::vector<std::string> script() {
  std::vector<std::string> out;
  for (int i = 0; i < kTokens; ++i) out.push_back(" t" + std::to_string(i));
  return out;
}

// The page: every message with the moment it arrived. Like the window's and the loopback
// server's pages it only takes a copy of the message's text in `emit`; the frames are
// read back from the messages after the turn.
class StampingPage : public velmora_lib::shell::PageSink {
 public:
  struct Frame {
    Clock::time_point at;
    std::string text;
  };
  void emit(std::string_view message) override {
    const auto at = Clock::now();
    std::string text(message);
    std::lock_guard lock(mutex_);
    frames_.push_back({at, std::move(text)});
  }
  std::vector<Frame> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(frames_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// When the fake flushed each frame of the current stream (index 1 = the first delta).
class Flushes {
 public:
  void reset() {
    std::lock_guard lock(mutex_);
    at_.assign(kTokens + 8, Clock::time_point{});
  }
  void record(std::size_t frame) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (frame < at_.size()) at_[frame] = now;
  }
  Clock::time_point first_delta() {
    std::lock_guard lock(mutex_);
    return at_[1];
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> at_;
};

struct Span {
  Clock::time_point first, last;
  double micros() const { return std::chrono::duration<double, std::micro>(last - first).count(); }
};

// The bare reference: libcurl reading the model stream, stamping the arrival of the first
// and the last delta.
struct BareRead {
  Span span;
  int deltas = 0;
  std::string carry;  // a mark may straddle two reads
};

size_t on_bare_data(char* data, size_t size, size_t count, void* user) {
  auto* read = static_cast<BareRead*>(user);
  const auto now = Clock::now();
  std::string text = read->carry;
  text.append(data, size * count);
  int found = 0;
  for (auto at = text.find(kDeltaMark); at != std::string::npos; at = text.find(kDeltaMark, at + 1)) ++found;
  if (found > 0) {
    if (read->deltas == 0) read->span.first = now;
    read->deltas += found;
    read->span.last = now;
  }
  read->carry = text.size() >= kDeltaMark.size() ? text.substr(text.size() - (kDeltaMark.size() - 1)) : text;
  return size * count;
}

std::optional<Span> bare_read(const std::string& base_url) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  const std::string url = base_url + "/chat/completions";
  const std::string body =
      json{{"model", "fake-model"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "count"}}}}}.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  BareRead read;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_bare_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const CURLcode done = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (done != CURLE_OK || read.deltas != kTokens) return std::nullopt;
  return read.span;
}

// What one turn's frames showed: the delta span at the page, and whether every frame was
// a well-formed event, the run opened and closed, and the deltas joined to the script.
struct TurnFrames {
  Span deltas;
  bool ok = false;
};

TurnFrames read_frames(const std::vector<StampingPage::Frame>& frames, const std::string& expected) {
  TurnFrames out;
  std::string joined;
  std::vector<json> events;
  bool well_formed = true;
  for (const auto& f : frames) {
    const auto message = json::parse(f.text, nullptr, false);
    std::string t;
    if (message.is_object() && message["payload"].is_array())
      for (const auto& byte : message["payload"]) t += static_cast<char>(byte.get<int>());
    if (t.rfind("data: ", 0) != 0 || !t.ends_with("\n\n") || t.find('\n') != t.size() - 2) {
      well_formed = false;
      continue;
    }
    events.push_back(json::parse(t.substr(6), nullptr, false));
    const auto& e = events.back();
    if (!e.is_object()) {
      well_formed = false;
      continue;
    }
    if (e.value("event", "") != "onAgentStream") continue;
    const std::string piece = e["data"].value("content", "");
    if (piece.empty()) continue;
    if (joined.empty()) out.deltas.first = f.at;
    out.deltas.last = f.at;
    joined += piece;
  }
  out.ok = well_formed && !events.empty() && events.front().value("event", "") == "onAgentStart" &&
           events.back().value("event", "") == "onAgentEnd" && joined == expected;
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

json request_record(std::string path, std::string method, const json& body, const std::string& key) {
  json headers = {{"Content-Type", "application/json"}};
  if (!key.empty()) headers["Authorization"] = "Bearer " + key;
  return json{{"path", std::move(path)},
              {"method", std::move(method)},
              {"body", body.is_null() ? json(nullptr) : json(body.dump())},
              {"headers", headers}};
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test_support::fill_config_environment();
  test_support::ModelFake model;
  Flushes flushes;
  const auto tokens = script();
  std::string expected;
  for (const auto& t : tokens) expected += t;
  model.on_chat([&](const test_support::ChatCall&) {
    auto reply = test_support::ChatReply::streamed(tokens);
    reply.on_frame_written = [&flushes](std::size_t frame) { flushes.record(frame); };
    return reply;
  });
  conf::update_config([&](conf::Config& c) {
    c.base_uri = "/v1/api";
    c.disable_key = false;
    c.mode = conf::Mode::Server;
    c.llm_endpoint = model.base_url();
    c.llm_model_name = "fake-model";
  });
  test_support::PgCluster cluster;
  auto db = seaorm_db::DatabaseConnection::open(cluster.create_database("chat_bench"));
  if (!db) return fail("connect: " + db.error().display());
  if (auto m = migration::Migrator::up(*db); !m) return fail("migrate: " + m.error().display());

  command_test::Shell shell("chat-bench");
  spdlog::set_level(spdlog::level::warn);
  auto page = std::make_shared<StampingPage>();
  shell.app().attach_page(page);
  server::AppState api_state{server::ChatManager(), *db, std::make_shared<server::DbCallerLookup>(*db, kSecret)};
  api_state.keys = std::make_shared<const server::KeySeal>(kSecret);
  auto built = server::build_app(api_state, [] { return conf::config(); });
  auto state = std::make_shared<velmora_lib::state::AppState>(
      velmora_lib::state::AppState{std::make_shared<velmora_lib::state::GuardedRouter>(), built.second,
                                   velmora_lib::embedded_pg::EmbeddedPg{}, *db});
  state->router->router = std::move(built.first);
  shell.app().manage(state);
  velmora_lib::command::register_commands(shell.app().commands());

  const auto api = [&](const json& record) {
    const json answer = shell.page_invoke("velmora", {{"request", record}});
    return answer.value("ok", false) ? json::parse(answer["value"].get<std::string>(), nullptr, false) : json();
  };
  const json creds = {{"name", "bench-chatter"}, {"password", "pass-word"}};
  api(request_record("/v1/api/user/new", "POST", creds, ""));
  const json in = api(request_record("/v1/api/user/auth/login", "POST", creds, ""));
  if (!in["data"].is_object()) return fail("login: " + in.dump());
  const std::string key = in["data"]["api_key"];
  const json team = api(request_record("/v1/api/team/list", "GET", nullptr, key))["data"]["teams"][0]["id"];
  const json turn_body = {{"team_id", team.is_string() ? team.get<std::string>() : team.dump()},
                          {"message", "Count to a thousand"},
                          {"stream", true},
                          {"intention", "general_qa"}};
  const json turn = {{"request", request_record("/v1/chat/completions", "POST", turn_body, key)}, {"onEvent", "turn"}};

  std::vector<double> first_token_ms, per_token_us, bare_per_token_us;
  bool frames_ok = true;
  for (int i = -1; i < kTurns; ++i) {  // turn -1 warms up
    flushes.reset();
    const json done = shell.page_invoke("velmora_stream", turn);
    if (!done.value("ok", false)) return fail("turn: " + done.dump());
    const auto seen = read_frames(page->take(), expected);
    const auto flushed = flushes.first_delta();
    const auto bare = bare_read(model.base_url());
    if (!bare) return fail("the bare reader did not read the whole stream");
    if (i < 0) continue;
    frames_ok = frames_ok && seen.ok;
    if (!seen.ok) continue;
    first_token_ms.push_back(std::chrono::duration<double, std::milli>(seen.deltas.first - flushed).count());
    per_token_us.push_back((seen.deltas.micros() - bare->micros()) / (kTokens - 1));
    bare_per_token_us.push_back(bare->micros() / (kTokens - 1));
  }
  std::printf(
      "turns=%d tokens=%d first_token_ms p50=%.3f p99=%.3f (target p50 < 5) per_token_us=%.2f (target <= 10) "
      "bare_per_token_us=%.2f\n",
      kTurns, kTokens, percentile(first_token_ms, 0.5), percentile(first_token_ms, 0.99), percentile(per_token_us, 0.5),
      percentile(bare_per_token_us, 0.5));
  std::printf(
      "RESULT chat first_token_ms_p50=%.3f first_token_ms_p99=%.3f per_token_us=%.2f bare_per_token_us=%.2f "
      "frames_ok=%d\n",
      percentile(first_token_ms, 0.5), percentile(first_token_ms, 0.99), percentile(per_token_us, 0.5),
      percentile(bare_per_token_us, 0.5), frames_ok ? 1 : 0);
  std::fflush(stdout);
  curl_global_cleanup();
  return frames_ok ? 0 : 1;
}
