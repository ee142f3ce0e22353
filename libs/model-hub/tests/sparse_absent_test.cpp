#include <cstdlib>

#include <gtest/gtest.h>

#include "model_hub/sparse.hpp"
#include "test_support/config_env.hpp"

// Without the model files the shared sparse embedder is never built, every use says why,
// and nothing aborts.
TEST(SparseInstanceWithoutModel, EveryAccessFailsWithTheSameClearError) {
  ::setenv("BM42_MODEL_DIR", "/nonexistent/bm42-model", 1);
  test_support::fill_config_environment();
  auto first = model_hub::sparse_model_inst();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message.find("/nonexistent/bm42-model/bm42.onnx"), std::string::npos)
      << first.error().message;
  ::setenv("BM42_MODEL_DIR",
           (std::string(std::getenv("VELMORA_SOURCE_DIR") ? std::getenv("VELMORA_SOURCE_DIR") : ".") +
            "/libs/sparse-emb/tests/data/bm42-standin")
               .c_str(),
           1);
  auto later = model_hub::sparse_model_inst();
  ASSERT_FALSE(later);  // not retried
  EXPECT_EQ(later.error().message, first.error().message);
}
