// Jobs as Redis keys under their namespace: "<ns>:data" (id -> payload), "<ns>:pending"
// (ids, oldest at the right), "<ns>:running" (id -> holder), "<ns>:attempts",
// "<ns>:status" and "<ns>:errors". Every change is one script, so it is atomic. A holder
// is alive while its listening connection (named after it) is connected and its
// heartbeat key exists, or when its heartbeat is newer than the connection list read.
// A server that keeps no append-only file comes back from a crash without its keys: the
// run id it draws at each start tells the workers so (`restarted`).
#include <poll.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "storage/notify_gate.hpp"
#include "storage/open.hpp"
#include "storage/redis_client.hpp"
#include "storage/schema.hpp"

namespace pipeline_job::storage {
namespace {

using redis::Reply;

constexpr const char* kChannel = "apalis_job";

// A server that came back without its keys starts the ids from its clock, past every id
// it gave before: a job still running here under an old id meets no new job of that id.
constexpr const char* kPush = R"(
if redis.call('EXISTS', KEYS[1] .. ':seq') == 0 then
  local now = redis.call('TIME')
  redis.call('SET', KEYS[1] .. ':seq', now[1] * 1000000 + now[2])
end
local id = redis.call('INCR', KEYS[1] .. ':seq')
redis.call('HSET', KEYS[1] .. ':data', id, ARGV[1])
redis.call('LPUSH', KEYS[1] .. ':pending', id)
if ARGV[3] == '1' then redis.call('PUBLISH', ARGV[2], KEYS[1]) end
return id)";

constexpr const char* kFetch = R"(
local out = {}
for i = 1, tonumber(ARGV[2]) do
  local id = redis.call('RPOP', KEYS[1] .. ':pending')
  if not id then break end
  redis.call('HSET', KEYS[1] .. ':running', id, ARGV[1])
  redis.call('HSET', KEYS[1] .. ':status', id, 'Running')
  table.insert(out, id)
  table.insert(out, redis.call('HGET', KEYS[1] .. ':data', id) or '')
  table.insert(out, redis.call('HGET', KEYS[1] .. ':attempts', id) or '0')
end
return out)";

// ARGV: (id, status, attempts, error) per delivery.
constexpr const char* kFinish = R"(
for i = 1, #ARGV, 4 do
  redis.call('HDEL', KEYS[1] .. ':running', ARGV[i])
  redis.call('HSET', KEYS[1] .. ':status', ARGV[i], ARGV[i + 1])
  redis.call('HSET', KEYS[1] .. ':attempts', ARGV[i], ARGV[i + 2])
  if ARGV[i + 3] ~= '' then redis.call('HSET', KEYS[1] .. ':errors', ARGV[i], ARGV[i + 3]) end
end
return 1)";

constexpr const char* kLive = R"(
local out = {}
for _, id in ipairs(redis.call('LRANGE', KEYS[1] .. ':pending', 0, -1)) do
  table.insert(out, redis.call('HGET', KEYS[1] .. ':data', id) or '')
end
for _, id in ipairs(redis.call('HKEYS', KEYS[1] .. ':running')) do
  table.insert(out, redis.call('HGET', KEYS[1] .. ':data', id) or '')
end
return out)";

// ARGV[2], when given: the runs the job has had.
constexpr const char* kRelease = R"(
if redis.call('HDEL', KEYS[1] .. ':running', ARGV[1]) == 1 then
  redis.call('HSET', KEYS[1] .. ':status', ARGV[1], 'Pending')
  if ARGV[2] then redis.call('HSET', KEYS[1] .. ':attempts', ARGV[1], ARGV[2]) end
  redis.call('RPUSH', KEYS[1] .. ':pending', ARGV[1])
end
return 1)";

// Heartbeats carry a rising number, so a recovery can tell which were written after it
// read the connected clients. KEYS[1]: the heartbeat key; ARGV[1]: its lifetime in s.
constexpr const char* kHeartbeatSeq = "apalis:heartbeat-seq";
constexpr const char* kBeat = R"(
local n = redis.call('INCR', 'apalis:heartbeat-seq')
redis.call('SET', KEYS[1], n, 'EX', ARGV[1])
return n)";

// ARGV[1]: the heartbeat number read before the connection list; then the names of
// connected clients. A holder "<worker>:<instance>" is alive when its heartbeat key
// exists and its instance is connected or announced itself after that list was read
// (the list and this script are not one atomic step).
constexpr const char* kOrphans = R"(
local since = tonumber(ARGV[1]) or 0
local live = {}
for i = 2, #ARGV do live[ARGV[i]] = true end
local held = redis.call('HGETALL', KEYS[1] .. ':running')
local n = 0
for i = 1, #held, 2 do
  local instance = string.match(held[i + 1], '([^:]*)$')
  local beat = redis.call('GET', 'apalis:workers:' .. instance)
  if not (beat and (live[instance] or (tonumber(beat) or 0) > since)) then
    redis.call('HDEL', KEYS[1] .. ':running', held[i])
    redis.call('HSET', KEYS[1] .. ':status', held[i], 'Pending')
    redis.call('RPUSH', KEYS[1] .. ':pending', held[i])
    n = n + 1
  end
end
return n)";

tl::expected<void, Error> done(const tl::expected<Reply, std::string>& r) {
  if (!r) return tl::unexpected(r.error());
  return {};
}

// The server's run id, which it draws anew at every start, from INFO's server section.
std::string run_id_of(const std::string& info) {
  const auto at = info.find("run_id:");
  if (at == std::string::npos) return {};
  const auto from = at + 7;
  return info.substr(from, info.find_first_of("\r\n", from) - from);
}

// The connected clients' names, from CLIENT LIST.
std::vector<std::string> client_names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while ((at = list.find(" name=", at)) != std::string::npos) {
    at += 6;
    const auto end = list.find(' ', at);
    std::string name = list.substr(at, end - at);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

class RedisBackend : public Backend {
 public:
  RedisBackend(redis::Address address, std::string run_id)
      : connections_(std::move(address)), run_id_(std::move(run_id)) {}

  tl::expected<void, Error> push(std::string_view job_type, const std::string& payload) override {
    return done(script(kPush, {std::string(job_type), payload, kChannel, notify_gate_.should_notify() ? "1" : "0"}));
  }

  tl::expected<std::vector<FetchedJob>, Error> fetch(std::string_view job_type, const std::string& holder,
                                                     std::size_t max) override {
    auto r = script(kFetch, {std::string(job_type), holder, std::to_string(max)});
    if (!r) return tl::unexpected(r.error());
    std::vector<FetchedJob> jobs;
    for (std::size_t i = 0; i + 2 < r->elements.size(); i += 3) {
      const auto& e = r->elements;
      jobs.push_back({e[i].text, e[i + 1].text, std::stoi(e[i + 2].text)});
    }
    return jobs;
  }

  tl::expected<std::vector<std::string>, Error> live_payloads(std::string_view job_type) override {
    auto r = script(kLive, {std::string(job_type)});
    if (!r) return tl::unexpected(r.error());
    std::vector<std::string> out;
    for (const auto& e : r->elements) out.push_back(e.text);
    return out;
  }

  tl::expected<void, Error> finish(std::string_view job_type, const std::vector<Finished>& ends) override {
    std::vector<std::string> args = {std::string(job_type)};
    for (const auto& e : ends) {
      args.push_back(e.id);
      args.emplace_back(outcome_text(e.outcome));
      args.push_back(std::to_string(e.attempts));
      args.push_back(e.last_error);
    }
    return done(script(kFinish, std::move(args)));
  }

  tl::expected<void, Error> release(std::string_view job_type, const std::string& id) override {
    return done(script(kRelease, {std::string(job_type), id}));
  }

  tl::expected<void, Error> offer_again(std::string_view job_type, const std::string& id,
                                        std::int32_t attempts) override {
    return done(script(kRelease, {std::string(job_type), id, std::to_string(attempts)}));
  }

  tl::expected<void, Error> announce(const std::string& instance, const std::vector<std::string>&) override {
    {
      std::lock_guard lock(mutex_);
      announced_.insert(instance);
    }
    if (auto listening = listen_as(instance); !listening) return listening;
    return heartbeat(instance);
  }

  tl::expected<void, Error> heartbeat(const std::string& instance) override {
    return done(script(kBeat, {"apalis:workers:" + instance, std::to_string(kHeartbeatStale.count())}));
  }

  void retire(const std::string& instance) override {
    {
      std::lock_guard lock(mutex_);
      listeners_.erase(instance);
      announced_.erase(instance);
    }
    (void)connections_.command({"DEL", "apalis:workers:" + instance});
  }

  tl::expected<std::size_t, Error> return_orphans(std::string_view job_type) override {
    auto since = connections_.command({"GET", kHeartbeatSeq});
    if (!since) return tl::unexpected(since.error());
    auto list = connections_.command({"CLIENT", "LIST"});
    if (!list) return tl::unexpected(list.error());
    std::vector<std::string> args = {std::string(job_type), since->text.empty() ? "0" : since->text};
    for (auto& name : client_names(" " + list->text)) args.push_back(std::move(name));
    auto r = script(kOrphans, std::move(args));
    if (!r) return tl::unexpected(r.error());
    return static_cast<std::size_t>(r->integer);
  }

  tl::expected<bool, Error> restarted() override {
    auto info = connections_.command({"INFO", "server"});
    if (!info) return tl::unexpected(info.error());
    const std::string id = run_id_of(info->text);
    std::lock_guard lock(mutex_);
    if (id.empty() || id == run_id_) return false;
    run_id_ = id;
    return true;
  }

  std::vector<std::string> wait_for_jobs(const std::string& instance, std::chrono::milliseconds limit) override {
    std::shared_ptr<redis::Connection> listener;
    bool announced = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = listeners_.find(instance); it != listeners_.end()) listener = it->second;
      announced = announced_.contains(instance);
    }
    // A listening connection lost with its server is opened again once it answers.
    if (!listener && announced && listen_as(instance)) {
      std::lock_guard lock(mutex_);
      if (auto it = listeners_.find(instance); it != listeners_.end()) listener = it->second;
    }
    std::vector<std::string> types;
    if (!listener) {
      std::this_thread::sleep_for(limit);
      return types;
    }
    auto message = listener->read_pending(limit);
    if (!message) {
      // The listening connection is lost: open it again on the next wait.
      std::lock_guard lock(mutex_);
      listeners_.erase(instance);
      return types;
    }
    if (*message && (*message)->elements.size() == 3 && (*message)->elements[0].text == "message")
      types.push_back((*message)->elements[2].text);
    return types;
  }

 private:
  // Runs a script by its digest (loaded once), with the namespace as its one key; a
  // server that lost its script cache gets the text again.
  tl::expected<Reply, std::string> script(const char* text, std::vector<std::string> key_and_args) {
    std::string sha;
    {
      std::lock_guard lock(mutex_);
      if (auto it = digests_.find(text); it != digests_.end()) sha = it->second;
    }
    if (sha.empty()) {
      auto loaded = connections_.command({"SCRIPT", "LOAD", text});
      if (!loaded) return tl::unexpected(loaded.error());
      sha = loaded->text;
      std::lock_guard lock(mutex_);
      digests_[text] = sha;
    }
    std::vector<std::string> command = {"EVALSHA", sha, "1"};
    command.insert(command.end(), key_and_args.begin(), key_and_args.end());
    auto r = connections_.command(command);
    if (!r && r.error().find("NOSCRIPT") != std::string::npos) {
      command[0] = "EVAL";
      command[1] = text;
      r = connections_.command(command);
    }
    return r;
  }

  // The connection that receives the notifications of an announced instance, named after
  // it (which marks it alive), unless it is open already.
  tl::expected<void, Error> listen_as(const std::string& instance) {
    {
      std::lock_guard lock(mutex_);
      if (listeners_.count(instance)) return {};
    }
    auto opened = redis::Connection::open(connections_.address());
    if (!opened) return tl::unexpected(opened.error());
    if (auto r = (*opened)->command({"CLIENT", "SETNAME", instance}); !r) return tl::unexpected(r.error());
    if (auto r = (*opened)->command({"SUBSCRIBE", kChannel}); !r) return tl::unexpected(r.error());
    std::lock_guard lock(mutex_);
    if (announced_.contains(instance)) listeners_.emplace(instance, std::shared_ptr<redis::Connection>(std::move(*opened)));
    return {};
  }

  redis::ConnectionSet connections_;
  NotifyGate notify_gate_;
  std::mutex mutex_;
  std::string run_id_;
  std::set<std::string> announced_;
  std::map<const char*, std::string> digests_;
  std::map<std::string, std::shared_ptr<redis::Connection>> listeners_;
};

}  // namespace

tl::expected<std::shared_ptr<Backend>, std::string> open_redis(const std::string& url) {
  auto address = redis::Address::parse(url);
  if (!address) return tl::unexpected("Could not connect redis: " + address.error());
  // The first connection is retried with growing, jittered delays (6 retries).
  std::mt19937 random(std::random_device{}());
  std::chrono::milliseconds delay{100};
  std::string last_error;
  for (int attempt = 0; attempt <= 6; ++attempt) {
    if (attempt > 0) {
      std::uniform_int_distribution<int> jitter(0, static_cast<int>(delay.count() / 2));
      std::this_thread::sleep_for(delay + std::chrono::milliseconds(jitter(random)));
      delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(60));
    }
    auto conn = redis::Connection::open(*address);
    if (!conn) {
      last_error = conn.error();
      continue;
    }
    auto info = (*conn)->command({"INFO", "server"});
    if (!info) {
      last_error = info.error();
      continue;
    }
    return std::make_shared<RedisBackend>(*address, run_id_of(info->text));
  }
  return tl::unexpected("Could not connect redis: " + last_error);
}

}  // namespace pipeline_job::storage
