/*
 * Checks that model records are snapshots of the configuration and that the process shares one
 * sparse embedder. The suite set-up writes the environment once, before the first test body runs.
 * The first test then changes the live configuration through update_config and leaves it changed,
 * so a test added here must not count on the original embedding endpoint. The second races eight
 * threads for the embedder and compares the addresses they got.
 */
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "model_hub/embedding.hpp"
#include "model_hub/llm.hpp"
#include "model_hub/reranker.hpp"
#include "model_hub/sparse.hpp"
#include "test_support/config_env.hpp"

namespace {

class SharedInstances : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* src = std::getenv("VELMORA_SOURCE_DIR");
    // With VELMORA_SOURCE_DIR unset the path starts at the working directory, which must then be
    // the source root.
    std::string folder = std::string(src ? src : ".") + "/libs/sparse-emb/tests/data/bm42-standin";
    ::setenv("BM42_MODEL_DIR", folder.c_str(), 1);
    ::setenv("EMBEDDING_ENDPOINT", "http://127.0.0.1:50100/v1", 1);
    ::setenv("EMBEDDING_MODEL", "embedder", 1);
    ::setenv("INFINITY_API_KEY", "", 1);
    ::setenv("RERANKER_ENDPOINT", "http://127.0.0.1:50200/v1", 1);
    ::setenv("RERANKER_MODEL", "ranker", 1);
    ::setenv("LLM_ENDPOINT", "http://127.0.0.1:50300/v1", 1);
    ::setenv("LLM_API_KEY", "sk-chat", 1);
    ::setenv("LLM_MODEL_NAME", "chat", 1);
    test_support::fill_config_environment();
  }
};

TEST_F(SharedInstances, RecordsCopyTheCurrentConfiguration) {
  auto embedding = model_hub::EmbeddingModel::from_config();
  auto reranker = model_hub::RerankerModel::from_config();
  auto llm = model_hub::LLMModel::from_config();
  EXPECT_EQ(embedding.endpoint, "http://127.0.0.1:50100/v1");
  EXPECT_EQ(embedding.model, "embedder");
  EXPECT_EQ(embedding.api_key, "");
  EXPECT_EQ(reranker.api_key, embedding.api_key);
  EXPECT_EQ(reranker.model, "ranker");
  EXPECT_EQ(llm.endpoint, "http://127.0.0.1:50300/v1");
  EXPECT_EQ(llm.api_key, "sk-chat");
  EXPECT_EQ(llm.model, "chat");

  conf::update_config([](conf::Config& c) { c.embedding_endpoint = "https://online.example/v1"; });
  EXPECT_EQ(embedding.endpoint, "http://127.0.0.1:50100/v1");  // a record keeps what it copied
  EXPECT_EQ(model_hub::EmbeddingModel::from_config().endpoint, "https://online.example/v1");
}

TEST_F(SharedInstances, SparseEmbedderIsBuiltOnceForConcurrentFirstUsers) {
  // One slot per thread lets the threads write without a lock; a slot left null marks a failed
  // request.
  std::vector<const sparse_emb::SparseEmbedder*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      auto inst = model_hub::sparse_model_inst();
      if (inst) seen[t] = inst->get();
    });
  // Joining makes every thread's write visible before the slots are read.
  for (auto& th : threads) th.join();
  // Needed beside the next check: if all eight requests failed, the set would hold just null and
  // still have size 1.
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(std::set<const sparse_emb::SparseEmbedder*>(seen.begin(), seen.end()).size(), 1u);
  auto inst = model_hub::sparse_model_inst();
  ASSERT_TRUE(inst);
  EXPECT_TRUE((*inst)->is_bm42());
  EXPECT_EQ(model_hub::sparse_model_for_new_collections(), model_hub::SparseModel::bm42);
  std::vector<std::string> docs{"sparse vector search"};
  auto e = (*inst)->embed(docs);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)[0].indices.size(), 3u);
}

}  // namespace
