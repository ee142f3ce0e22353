// The real program killed (SIGKILL, as the out-of-memory killer sends) in the middle of a
// batch upload: the rows it had written stay pending with nothing behind them. The next
// start gives each its job, and every text of the batch ends completed and searchable.
#include <signal.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_stores.hpp"
#include "road/road_world.hpp"
#include "test_support/wait.hpp"

using namespace program_test;
using namespace road;
using nlohmann::json;

namespace {

TEST(InterruptedUpload, RowsOfABatchCutOffByAKillAreFinishedAfterTheNextStart) {
  Home home;
  test_support::ModelFake models;
  const auto count = [&](const std::string& kb, const std::string& where) {
    return sql_value(home, "velmora",
                     "SELECT count(*) FROM knowledge_documents WHERE knowledge_base_id = " + kb + " AND " + where)
        .value_or("-1");
  };
  std::string kb;
  {
    ProgramRun run(home, program_settings(models));
    ASSERT_TRUE(run.wait_for("Velmora is ready", 120s)) << run.output();
    const PageBridge bridge(run.page_url());
    Person ada(bridge, "ada.batch");
    ada.sign_up("ada-pass-word");
    std::string team;
    std::tie(team, kb) = team_and_base(ada, "batches", "Cut");
    json payload = json::array();
    for (int i = 0; i < 150; ++i)
      payload.push_back({{"Text", {{"title", "cut " + std::to_string(i)}, {"content", "cut text " + std::to_string(i)}}}});
    const json body = {{"team_id", team}, {"knowledge_base_id", kb}, {"document_purpose", {"knowledge_qa"}},
                       {"payload", payload}};
    const json request = {{"path", "/v1/api/knowledge_documents/upload/batch"},
                          {"method", "POST"},
                          {"body", body.dump()},
                          {"headers", {{"Authorization", "Bearer " + ada.key()}, {"Content-Type", "application/json"}}}};
    // The embedder answers slowly, so the kill meets the batch in its second run.
    models.set_embedding_latency(std::chrono::milliseconds(2000));
    std::thread sender([&] { (void)bridge.invoke("velmora", {{"request", request}}); });
    test_support::wait_until([&] { return std::stoi(count(kb, "status = 'pending'")) > 0 &&
                                          std::stoi(count(kb, "true")) > 50; },
                             std::chrono::minutes(2), std::chrono::milliseconds(20));
    ::kill(run.pid(), SIGKILL);
    run.wait_exit();
    run.leave_leftovers();  // its database server goes on, as after a real kill
    sender.join();
  }
  models.set_embedding_latency(std::chrono::milliseconds(0));
  const int written = std::stoi(count(kb, "true"));
  ASSERT_GT(std::stoi(count(kb, "status IN ('pending', 'processing')")), 0) << "the kill came after the batch";

  ProgramRun again(home, program_settings(models));
  ASSERT_TRUE(again.wait_for("Velmora is ready", 120s)) << again.output();
  test_support::wait_until([&] { return count(kb, "status = 'completed'") == std::to_string(written); },
                           std::chrono::minutes(2), std::chrono::milliseconds(200));
  EXPECT_EQ(count(kb, "status = 'completed'"), std::to_string(written)) << again.output();
  EXPECT_EQ(count(kb, "NOT EXISTS (SELECT 1 FROM knowledge_chunks c WHERE c.document_id = knowledge_documents.id)"),
            "0");
  EXPECT_TRUE(again.output().find("left without a job are queued again") != std::string::npos) << again.output();
}

}  // namespace
