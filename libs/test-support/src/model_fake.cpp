#include "test_support/model_fake.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "utils/busy_clock.hpp"

namespace test_support {
namespace {

constexpr std::string_view kPrefix = "/v1/";

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string message_text(const nlohmann::json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const auto& part : content) {
      if (part.is_object() && part.contains("text") && part["text"].is_string()) {
        if (!out.empty()) out += "\n";
        out += part["text"].get<std::string>();
      }
    }
  }
  return out;
}

nlohmann::json chunk_frame(const std::string& model, nlohmann::json delta, nlohmann::json finish) {
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion.chunk"},
          {"created", 0},
          {"model", model},
          {"choices", nlohmann::json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
}

nlohmann::json usage(int prompt, int completion) {
  return {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}};
}

FakeResponse bad_request(const std::string& why) {
  return FakeResponse::json(nlohmann::json{{"error", {{"message", why}, {"type", "invalid_request_error"}}}}.dump(),
                            400);
}

}  // namespace

std::string ChatCall::model() const {
  return body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
}

std::string ChatCall::last_user_message() const {
  if (!body.contains("messages") || !body["messages"].is_array()) return "";
  const auto& messages = body["messages"];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->is_object() && it->value("role", "") == "user" && it->contains("content"))
      return message_text((*it)["content"]);
  }
  return "";
}

std::string ChatCall::all_text() const {
  std::string out;
  if (!body.contains("messages") || !body["messages"].is_array()) return out;
  for (const auto& m : body["messages"]) {
    if (!m.is_object() || !m.contains("content")) continue;
    if (!out.empty()) out += "\n";
    out += message_text(m["content"]);
  }
  return out;
}

std::vector<ChatPassage> ChatCall::passages() const {
  std::vector<ChatPassage> out;
  const std::string text = all_text();
  const std::string open = "<passage id=", body = "<content>", close = "</content>";
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const auto id_end = text.find('>', at);
    const auto start = text.find(body, at);
    const auto end = start == std::string::npos ? start : text.find(close, start);
    if (id_end == std::string::npos || end == std::string::npos) break;
    out.push_back({text.substr(at + open.size(), id_end - at - open.size()),
                   text.substr(start + body.size(), end - start - body.size())});
  }
  return out;
}

std::string ChatCall::question() const {
  const std::string message = last_user_message();
  const auto open = message.rfind("<question>");
  const auto close = message.rfind("</question>");
  if (open == std::string::npos || close == std::string::npos || close < open) return message;
  return message.substr(open + 10, close - open - 10);
}

ChatReply ChatReply::quoting(const ChatCall& call) {
  const auto passages = call.passages();
  if (passages.empty()) return streamed({"No passage", " answers this."});
  const std::string question = call.question();
  const ChatPassage* best = &passages.front();
  double best_score = -1;
  for (const auto& p : passages) {
    const double score = ModelFake::word_overlap(question, p.text);
    if (score > best_score) best = &p, best_score = score;
  }
  std::vector<std::string> deltas = {"[" + best->id + "] \""};
  std::string word;
  for (char c : best->text) {
    word += c;
    if (c == ' ') deltas.push_back(std::exchange(word, ""));
  }
  deltas.push_back(word + "\"");
  return streamed(std::move(deltas));
}

ChatReply ChatReply::text(std::string content) {
  ChatReply r;
  r.content = std::move(content);
  return r;
}

ChatReply ChatReply::streamed(std::vector<std::string> deltas) {
  ChatReply r;
  for (const auto& d : deltas) r.content += d;
  r.deltas = std::move(deltas);
  return r;
}

ChatReply ChatReply::status(int code, std::string body) {
  ChatReply r;
  r.raw = FakeResponse::json(std::move(body), code);
  return r;
}

ChatReply ChatReply::hang() {
  ChatReply r;
  FakeResponse hung;
  hung.fault = FakeResponse::Fault::Hang;
  r.raw = hung;
  return r;
}

struct ModelFake::Impl {
  mutable std::mutex mutex;
  int dim;
  RerankRule rerank_rule = &ModelFake::word_overlap;
  ChatScript chat_script = [](const ChatCall&) { return ChatReply::text("fake answer"); };
  std::map<std::string, std::deque<FakeResponse>> injected;
  EmbeddingRule embedding_rule;
  std::chrono::milliseconds embedding_latency{0};
  // How long at least one request of a kind was being answered.
  utils::BusyClock embedding_busy;
  utils::BusyClock rerank_busy;
  // The modelled answering delays end at once when the fake goes.
  std::condition_variable delay_end;
  bool closing = false;
  // Last, so it is the first to go: its handler threads are joined while everything
  // they read is still there.
  FakeHttpServer http;

  explicit Impl(int d) : dim(d) {}
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    delay_end.notify_all();
  }

  std::optional<FakeResponse> take_injected(const std::string& endpoint) {
    std::lock_guard lock(mutex);
    auto it = injected.find(endpoint);
    if (it == injected.end() || it->second.empty()) return std::nullopt;
    FakeResponse r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }

  FakeResponse embeddings(const FakeRequest& request) {
    utils::BusyClock::Run busy(embedding_busy);
    {
      std::unique_lock lock(mutex);
      // The model's answering time, as a test set it.
      delay_end.wait_for(lock, embedding_latency, [&] { return closing; });
    }
    return answer_embeddings(request);
  }

  FakeResponse answer_embeddings(const FakeRequest& request) {
    if (auto r = take_injected("embeddings")) return *r;
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("input")) return bad_request("missing input");
    std::vector<std::string> texts;
    const auto& input = body["input"];
    if (input.is_string()) {
      texts.push_back(input.get<std::string>());
    } else if (input.is_array() && std::all_of(input.begin(), input.end(), [](auto& x) { return x.is_string(); })) {
      for (const auto& t : input) texts.push_back(t.get<std::string>());
    } else {
      return bad_request("input must be a string or a list of strings");
    }
    int d;
    EmbeddingRule rule;
    {
      std::lock_guard lock(mutex);
      d = dim;
      rule = embedding_rule;
    }
    if (rule)
      if (auto r = rule(texts)) return *r;
    nlohmann::json data = nlohmann::json::array();
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      tokens += ModelFake::words(texts[i]).size();
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", ModelFake::embed(texts[i], d)}});
    }
    nlohmann::json answer = {{"object", "list"},
                             {"model", body.value("model", "fake-embedding")},
                             {"data", std::move(data)},
                             {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}};
    return FakeResponse::json(answer.dump());
  }

  FakeResponse rerank(const FakeRequest& request) {
    utils::BusyClock::Run busy(rerank_busy);
    return answer_rerank(request);
  }

  FakeResponse answer_rerank(const FakeRequest& request) {
    if (auto r = take_injected("rerank")) return *r;
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("query") || !body["query"].is_string() || !body.contains("documents") ||
        !body["documents"].is_array())
      return bad_request("query and documents are required");
    RerankRule rule;
    {
      std::lock_guard lock(mutex);
      rule = rerank_rule;
    }
    const auto query = body["query"].get<std::string>();
    struct Scored {
      std::size_t index;
      std::string text;
      double score;
    };
    std::vector<Scored> scored;
    for (std::size_t i = 0; i < body["documents"].size(); ++i) {
      const auto& doc = body["documents"][i];
      std::string text = doc.is_string() ? doc.get<std::string>() : doc.dump();
      scored.push_back({i, text, rule(query, text)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    nlohmann::json results = nlohmann::json::array();
    for (const auto& s : scored)
      results.push_back({{"index", s.index}, {"document", {{"text", s.text}}}, {"relevance_score", s.score}});
    return FakeResponse::json(nlohmann::json{{"results", std::move(results)}}.dump());
  }

  FakeResponse chat(const FakeRequest& request) {
    if (auto r = take_injected("chat/completions")) return *r;
    ChatCall call;
    call.body = nlohmann::json::parse(request.body, nullptr, false);
    if (!call.body.is_object()) return bad_request("the body is not a JSON object");
    call.stream = call.body.value("stream", false);
    ChatScript script;
    {
      std::lock_guard lock(mutex);
      script = chat_script;
    }
    ChatReply reply = script(call);
    if (reply.raw) {
      FakeResponse r = *reply.raw;
      r.delay += reply.delay;
      return r;
    }
    const std::string model = call.model().empty() ? "fake-chat" : call.model();
    if (!call.stream) {
      nlohmann::json answer = {
          {"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"created", 0},
          {"model", model},
          {"choices", nlohmann::json::array({{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", reply.content}}},
                                              {"finish_reason", "stop"}}})}};
      if (reply.with_usage) answer["usage"] = usage(reply.prompt_tokens, reply.completion_tokens);
      FakeResponse r = FakeResponse::json(answer.dump());
      r.delay = reply.delay;
      return r;
    }
    std::vector<std::string> frames;
    const auto deltas = reply.deltas.empty() ? std::vector<std::string>{reply.content} : reply.deltas;
    frames.push_back(chunk_frame(model, {{"role", "assistant"}, {"content", ""}}, nullptr).dump());
    for (const auto& d : deltas) frames.push_back(chunk_frame(model, {{"content", d}}, nullptr).dump());
    frames.push_back(chunk_frame(model, nlohmann::json::object(), "stop").dump());
    if (reply.with_usage) {
      nlohmann::json u = {{"id", "chatcmpl-fake"},
                          {"object", "chat.completion.chunk"},
                          {"created", 0},
                          {"model", model},
                          {"choices", nlohmann::json::array()},
                          {"usage", usage(reply.prompt_tokens, reply.completion_tokens)}};
      frames.push_back(u.dump());
    }
    frames.push_back("[DONE]");
    FakeResponse r = FakeResponse::sse(frames);
    r.delay = reply.delay;
    r.chunk_delay = reply.delta_delay;
    r.on_chunk_written = reply.on_frame_written;
    if (reply.break_mid_stream) {
      // The first frame carries only the role: keep one content delta before the cut.
      if (r.chunks.size() > 2) r.chunks.erase(r.chunks.begin());
      r.fault = FakeResponse::Fault::CloseMidBody;
    }
    return r;
  }
};

ModelFake::ModelFake(int embedding_dim) : impl_(std::make_unique<Impl>(embedding_dim)) {
  Impl* impl = impl_.get();
  impl->http.route("POST", "/v1/embeddings", [impl](const FakeRequest& r) { return impl->embeddings(r); });
  impl->http.route("POST", "/v1/rerank", [impl](const FakeRequest& r) { return impl->rerank(r); });
  impl->http.route("POST", "/v1/chat/completions", [impl](const FakeRequest& r) { return impl->chat(r); });
}

ModelFake::~ModelFake() = default;

std::string ModelFake::base_url() const { return impl_->http.base_url() + "/v1"; }

FakeHttpServer& ModelFake::http() { return impl_->http; }

std::vector<FakeRequest> ModelFake::requests_to(const std::string& endpoint) const {
  return impl_->http.requests_to(std::string(kPrefix) + endpoint);
}

std::vector<std::string> ModelFake::words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool current_ascii = true;
  auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  for (unsigned char c : text) {
    if (c >= 0x80) {
      if (!current.empty() && current_ascii) flush();
      current_ascii = false;
      current.push_back(static_cast<char>(c));
    } else if (std::isalnum(c)) {
      if (!current.empty() && !current_ascii) flush();
      current_ascii = true;
      current.push_back(static_cast<char>(std::tolower(c)));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<float> ModelFake::embed(std::string_view text, int dim) {
  std::vector<double> sum(static_cast<std::size_t>(std::max(dim, 1)), 0.0);
  auto ws = words(text);
  if (ws.empty()) ws.push_back("");  // every text gets a vector, the empty one a fixed one
  for (const auto& w : ws) {
    std::uint64_t state = fnv1a(w);
    for (auto& x : sum) x += static_cast<double>(splitmix(state) >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
  }
  double norm = 0;
  for (double x : sum) norm += x * x;
  norm = std::sqrt(norm);
  std::vector<float> out(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) out[i] = static_cast<float>(norm > 0 ? sum[i] / norm : 0.0);
  return out;
}

double ModelFake::word_overlap(std::string_view query, std::string_view document) {
  auto q = words(query);
  std::set<std::string> qs(q.begin(), q.end());
  if (qs.empty()) return 0.0;
  auto d = words(document);
  std::set<std::string> ds(d.begin(), d.end());
  std::size_t hit = 0;
  for (const auto& w : qs) hit += ds.count(w);
  return static_cast<double>(hit) / static_cast<double>(qs.size());
}

void ModelFake::set_embedding_dim(int dim) {
  std::lock_guard lock(impl_->mutex);
  impl_->dim = dim;
}

int ModelFake::embedding_dim() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dim;
}

void ModelFake::on_rerank(RerankRule rule) {
  std::lock_guard lock(impl_->mutex);
  impl_->rerank_rule = std::move(rule);
}

void ModelFake::on_chat(ChatScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->chat_script = std::move(script);
}

void ModelFake::chat_replies(std::vector<ChatReply> replies) {
  auto shared = std::make_shared<std::pair<std::mutex, std::deque<ChatReply>>>();
  shared->second.assign(replies.begin(), replies.end());
  on_chat([shared](const ChatCall&) {
    std::lock_guard lock(shared->first);
    if (shared->second.empty()) return ChatReply::text("");
    ChatReply r = shared->second.front();
    if (shared->second.size() > 1) shared->second.pop_front();
    return r;
  });
}

void ModelFake::inject(const std::string& endpoint, std::vector<FakeResponse> answers) {
  std::lock_guard lock(impl_->mutex);
  auto& q = impl_->injected[endpoint];
  for (auto& a : answers) q.push_back(std::move(a));
}

void ModelFake::on_embedding(EmbeddingRule rule) {
  std::lock_guard lock(impl_->mutex);
  impl_->embedding_rule = std::move(rule);
}

void ModelFake::set_embedding_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(impl_->mutex);
  impl_->embedding_latency = latency;
}

std::chrono::steady_clock::duration ModelFake::embedding_busy_time() const { return impl_->embedding_busy.busy(); }

std::chrono::steady_clock::duration ModelFake::rerank_busy_time() const { return impl_->rerank_busy.busy(); }

std::size_t ModelFake::max_embeddings_in_flight() const { return impl_->embedding_busy.max_at_once(); }

}  // namespace test_support
