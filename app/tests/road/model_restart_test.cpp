// The embedding server goes away while texts are added and comes back a while later:
// the texts stay processing meanwhile (never failed), are tried again past the worker's
// retry count, and are completed and found once the server answers again. The retry
// schedule's first pause is shortened through its setting; its span is the default.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "road_world.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

const std::string kSentence = "The drill reached bedrock at four hundred metres after nine days.";

// The embeddings requests that carried the text.
std::size_t asked_for_text(const test_support::ModelFake& models) {
  std::size_t n = 0;
  for (const auto& request : models.requests_to("embeddings"))
    if (request.body.find("bedrock") != std::string::npos) ++n;
  return n;
}

}  // namespace

TEST(ModelServerRestart, TextsAddedWhileTheEmbeddingServerIsDownAreCompletedOnceItIsBack) {
  Home home;
  test_support::ModelFake models;
  rerank_by_query_words(models);
  // Down: each embeddings request finds its connection dropped, as a server that ends does.
  std::atomic<bool> down{true};
  models.on_embedding([&down](const std::vector<std::string>&) -> std::optional<test_support::FakeResponse> {
    if (!down) return std::nullopt;
    test_support::FakeResponse dropped;
    dropped.fault = test_support::FakeResponse::Fault::CloseBeforeResponse;
    return dropped;
  });
  auto settings = model_server_settings(models);
  settings.emplace_back("JOB_RETRY_FIRST_PAUSE_MS", "50");
  ProgramRun run(home, settings);
  ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
  ASSERT_TRUE(run.wait_for("Database monitor thread started", 60s)) << run.output();
  const PageBridge bridge(run.page_url());
  const Person me(bridge, "Admin");
  const std::string team = id_text(me.data("POST", "/team/new", {{"name", "drilling"}, {"description", "ice"}})["id"]);
  const std::string kb = id_text(me.data("POST", "/knowledge_base/new", {{"team_id", team}, {"name", "Cores"}})["id"]);

  const json text = me.data("POST", "/knowledge_documents/upload/local",
                            queued_upload(team, kb, {{"type", "text"}, {"title", "Core log"}, {"content", kSentence}}));
  const std::string id = field(text, "id");
  ASSERT_FALSE(id.empty()) << text.dump();

  // Twice the four runs the worker's retry count alone gives, while the server is down.
  const std::size_t kRefused = 8;
  std::vector<std::string> seen;
  test_support::wait_until(
      [&] {
        const std::string status = field(me.data("GET", "/knowledge_documents/info/" + id), "status");
        if (seen.empty() || seen.back() != status) seen.push_back(status);
        return status == "failed" || asked_for_text(models) >= kRefused;
      },
      std::chrono::minutes(2), std::chrono::milliseconds(50));
  ASSERT_GE(asked_for_text(models), kRefused) << json(seen).dump() << run.output();
  for (const auto& status : seen) EXPECT_NE(status, "failed") << json(seen).dump();
  const json info = me.data("GET", "/knowledge_documents/info/" + id);
  EXPECT_EQ(field(info, "status"), "processing") << info.dump();
  EXPECT_TRUE(field(info, "status_message").starts_with("Trying again: ")) << info.dump();

  down = false;
  EXPECT_TRUE(moved_to_completed(follow(me, id))) << run.output();
  expect_found_first(me, "drill bedrock four hundred metres", id, kSentence);
}
