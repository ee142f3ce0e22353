#pragma once
// The world of the chat route tests: the API world with the chat model at the loopback
// model fake, the people around one team's sessions, and turns read frame by frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "api_world.hpp"
#include "chat_stream.hpp"
#include "test_support/model_fake.hpp"
#include "test_support/wait.hpp"

namespace chat_test {

// Who stands where around the sessions of one team: "owner" (its creator), "manager"
// (TeamManager there), "reader" (Collaborator there), "stranger" (only in a team of
// their own) and "admin" (system administrator, in no shared team).
struct Cast {
  std::int64_t team = 0;        // the owner's default team, where the sessions live
  std::int64_t other_team = 0;  // the stranger's default team
  std::map<std::string, std::int64_t> ids;
  std::map<std::string, std::string> keys;

  std::int64_t id(const std::string& role) const { return ids.at(role); }
  const std::string& key(const std::string& role) const { return keys.at(role); }
};

class ChatWorld : public api_test::ApiWorld {
 protected:
  static void SetUpTestSuite() {
    ApiWorld::SetUpTestSuite();
    fake_ = new test_support::ModelFake();
    conf::update_config([](conf::Config& c) {
      c.llm_endpoint = fake_->base_url();
      c.reranker_endpoint = fake_->base_url();
      c.llm_model_name = "fake-model";
      c.history_limit = 10;
    });
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
    ApiWorld::TearDownTestSuite();
  }

  // Signs the five up as "<prefix>-<role>" and places them.
  static Cast cast(const std::string& prefix) {
    Cast c;
    for (const char* role : {"owner", "manager", "reader", "stranger", "admin"}) {
      auto who = member(prefix + "-" + role);
      c.ids[role] = who.first;
      c.keys[role] = who.second;
    }
    sql("UPDATE users SET system_admin = true WHERE id = " + std::to_string(c.id("admin")) + " RETURNING id");
    c.team = default_team(c.id("owner"));
    c.other_team = default_team(c.id("stranger"));
    const std::string team = std::to_string(c.team);
    sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + std::to_string(c.id("manager")) + ", " + team +
        ", '{TeamManager}'), (" + std::to_string(c.id("reader")) + ", " + team +
        ", '{Collaborator}') RETURNING user_id");
    return c;
  }

  static server::Request turn_request(const std::string& key, const std::string& body) {
    server::Request req{server::http::verb::post, "/v1/chat/completions", 11};
    req.set(server::http::field::authorization, "Bearer " + key);
    req.set(server::http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    return req;
  }
  static Streamed turn(const std::string& key, const nlohmann::json& body,
                       const std::function<bool(const std::string&)>& on_frame = nullptr) {
    return stream_call(*router_, turn_request(key, body.dump()), on_frame);
  }
  static Streamed turn_text(const std::string& key, const std::string& body) {
    return stream_call(*router_, turn_request(key, body));
  }
  // Live entries of the registry.
  static std::size_t running_turns() {
    auto ask = []() -> boost::asio::awaitable<std::size_t> {
      co_await chats_.clear_finished_tasks();
      co_return co_await chats_.size();
    };
    return boost::asio::co_spawn(turn_pool(), ask(), boost::asio::use_future).get();
  }
  static bool wait_until_no_turn_runs() {
    return test_support::wait_until([] { return running_turns() == 0; }, std::chrono::seconds(10));
  }
  static std::string joined_deltas(const std::vector<nlohmann::json>& events) {
    std::string out;
    for (const auto& e : events)
      if (e["event"] == "onAgentStream") out += e["data"]["content"].get<std::string>();
    return out;
  }

  static inline test_support::ModelFake* fake_ = nullptr;
};

}  // namespace chat_test
