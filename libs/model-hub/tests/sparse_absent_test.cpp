#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "model_hub/sparse.hpp"
#include "test_support/config_env.hpp"
#include "test_support/log_capture.hpp"

// Without the BM42 model files new collections get BM25, which needs none: one warning
// says which file is missing and how to install BM42. BM42 itself stays unbuilt, every
// use of it says why, and nothing aborts; files that appear later change neither.
TEST(SparseInstanceWithoutModel, Bm25StandsInAndBm42FailsWithTheSameClearError) {
  ::setenv("BM42_MODEL_DIR", "/nonexistent/bm42-model", 1);
  test_support::fill_config_environment();
  test_support::LogCapture logs;
  EXPECT_EQ(model_hub::sparse_model_for_new_collections(), model_hub::SparseModel::bm25);
  EXPECT_EQ(model_hub::sparse_model_for_new_collections(), model_hub::SparseModel::bm25);
  const std::string warning_start =
      "The BM42 model file /nonexistent/bm42-model/bm42.onnx is missing: sparse vectors "
      "are made with BM25 instead. To use BM42, put its six files";
  EXPECT_EQ(logs.count_prefix(warning_start), 1u);
  for (const auto& e : logs.events())
    if (e.message.rfind(warning_start, 0) == 0) {
      EXPECT_EQ(e.level, "warning");
      EXPECT_NE(e.message.find("set BM42_MODEL_DIR"), std::string::npos) << e.message;
    }

  auto fallback = model_hub::sparse_model_inst();
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_FALSE((*fallback)->is_bm42());
  ASSERT_TRUE((*fallback)->bm25());
  auto by_name = model_hub::sparse_model_inst("bm25");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->get(), fallback->get());
  auto unknown = model_hub::sparse_model_inst("splade");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("\"splade\""), std::string::npos) << unknown.error().message;

  auto first = model_hub::sparse_model_inst(model_hub::SparseModel::bm42);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message.find("/nonexistent/bm42-model/bm42.onnx"), std::string::npos)
      << first.error().message;
  ::setenv("BM42_MODEL_DIR",
           (std::string(std::getenv("VELMORA_SOURCE_DIR") ? std::getenv("VELMORA_SOURCE_DIR") : ".") +
            "/libs/sparse-emb/tests/data/bm42-standin")
               .c_str(),
           1);
  auto later = model_hub::sparse_model_inst("bm42");
  ASSERT_FALSE(later);  // not retried
  EXPECT_EQ(later.error().message, first.error().message);
  EXPECT_EQ(model_hub::sparse_model_for_new_collections(), model_hub::SparseModel::bm25);
}
