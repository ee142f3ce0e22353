// A local model server whose port another program bound after the probe that found it
// free: it starts on the next free port, and the role's port, the local model URLs and
// the configured endpoint follow it there.
#include <gtest/gtest.h>

#include <string>

#include "conf/config.hpp"
#include "standins/shell_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/silent_port.hpp"
#include "utils/http.hpp"
#include "velmora_lib/llama/manager.hpp"

using namespace command_test;
using velmora_lib::llama::manager::LlamaManager;
using Role = velmora_lib::llama::model::ModelType;
using namespace std::chrono_literals;

namespace {

// The embeddings of one text, as the program's embedding client asks `endpoint` for them.
bool embeds(const std::string& endpoint) {
  utils::http::Request request;
  request.method = "POST";
  request.url = endpoint + "/embeddings";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"input": ["moraine"], "model": "embedder"})";
  request.timeout = 5s;
  auto reply = utils::http::Client().send(request);
  return reply && reply->success() && reply->body.find("embedding") != std::string::npos;
}

}  // namespace

TEST(ModelPortTakenAfterTheProbe, AModelServerStartsOnTheNextFreePortAndItsEndpointFollows) {
  Shell shell("model-port-race");
  test_support::LogCapture logs;
  const fs::path model = shell.model_dir() / "embedding-model.gguf";
  write_file(model, "weights");
  auto manager = std::make_shared<LlamaManager>();
  const std::uint16_t probed = velmora_lib::llama::model::port(Role::Embedding);
  const auto local = [](std::uint16_t port) { return "http://localhost:" + std::to_string(port) + "/v1"; };
  conf::update_config([&](conf::Config& c) { c.embedding_endpoint = local(probed); });

  const test_support::SilentPort taken(probed);  // another program bound it after the probe
  auto started = shell.run(manager->start_model(shell.app(), Role::Embedding, model.string(), probed));
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = velmora_lib::llama::model::port(Role::Embedding);
  EXPECT_GT(port, probed);
  EXPECT_EQ(manager->local_model_url().embedding, local(port));
  EXPECT_EQ(conf::config()->embedding_endpoint, local(port));
  EXPECT_TRUE(embeds(conf::config()->embedding_endpoint));
  EXPECT_EQ(logs.count_prefix("Embedding model server ready on port " + std::to_string(port)), 1u);
  EXPECT_TRUE(shell.run(manager->is_running(Role::Embedding)));
  EXPECT_TRUE(shell.run(manager->stop_model(Role::Embedding)));
}
