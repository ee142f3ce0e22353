/*
 * Pins down how a tensor maps indices to its flat values and which shapes and indices it refuses.
 */
#include <gtest/gtest.h>

#include "onnx_runtime/tensor.hpp"

namespace ort = onnx_runtime;

TEST(OnnxTensor, RowMajorIndexing) {
  auto t = ort::Tensor<float>::from({2, 3, 4}, std::vector<float>(24));
  ASSERT_TRUE(t);
  for (std::size_t i = 0; i < 24; ++i) t->values()[i] = static_cast<float>(i);
  auto v = t->view();
  // With shape {2, 3, 4} the offset is 12a + 4b + c: {1, 2, 3} gives 23, and row {1, 1} starts at
  // 16.
  EXPECT_EQ(*v.at({1, 2, 3}), 23.0f);
  EXPECT_EQ(*v.at({1, 0, 1}), 13.0f);
  auto row = v.row({1, 1});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->size(), 4u);
  EXPECT_EQ((*row)[0], 16.0f);
  t->at({0, 0, 0}).value().get() = 7.0f;
  EXPECT_EQ(t->values()[0], 7.0f);
}

TEST(OnnxTensor, ShapeErrors) {
  EXPECT_FALSE(ort::Tensor<float>::from({2, 3}, std::vector<float>(5)));
  EXPECT_FALSE(ort::Tensor<float>::zeros({2, -1}));
  // A zero dimension is a valid empty tensor; a negative one is refused.
  auto z = ort::Tensor<std::int64_t>::zeros({2, 0});
  ASSERT_TRUE(z);
  EXPECT_EQ(z->size(), 0u);
  auto t = *ort::Tensor<float>::zeros({2, 2});
  EXPECT_FALSE(t.view().at({2, 0}));
  EXPECT_FALSE(t.view().at({0}));
  EXPECT_FALSE(t.view().row({0, 0}));
}
