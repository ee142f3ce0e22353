#pragma once
// The layout-detection model: one ONNX session per process behind one lock, page
// images to input tensors, output rows to detections with class-aware suppression.
//
// Model contract: input "images" (float, 1 × 3 × H × W, RGB planes / 255) and output
// "output0" whose rows are x1, y1, x2, y2, ..., score, class index.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "lexavo/model/layout_detection.hpp"
#include "lexavo/public/image.hpp"
#include "onnx_runtime/idle_release.hpp"
#include "onnx_runtime/session.hpp"
#include "onnx_runtime/tensor.hpp"

namespace lexavo::model {

using Candidates = std::vector<std::array<float, 4>>;

struct NmsResult {
  Candidates boxes;
  std::vector<float> scores;
  std::vector<std::uint64_t> classes;
};

// One session of a layout model and the lock that lets one inference run at a time. Once
// the model has rested, one inference of a blank page with the arena's release gives back
// the working memory the runs kept (it gives way when an inference holds the lock).
class LayoutModel {
 public:
  // Execution providers TensorRT, CUDA and CoreML where present, parallel execution,
  // `threads` between and within operators.
  // The memory its runs keep is given back once no run has gone for `release_after`.
  static tl::expected<std::unique_ptr<LayoutModel>, std::string> open(
      const std::filesystem::path& file, int threads,
      std::chrono::milliseconds release_after = std::chrono::seconds(2));

  // The square side the model takes: its declared input height, 1024 when dynamic.
  std::uint32_t input_size() const { return input_size_; }

  // Detections above 0.3 mapped back to the page image (clamped to it), suppressed,
  // highest score first; classes above 14 dropped. An output of another shape gives none.
  tl::expected<std::vector<LayoutDetection>, std::string> run(const onnx_runtime::Tensor<float>& input, float scale,
                                                              std::uint32_t pad_x, std::uint32_t pad_y,
                                                              std::uint32_t image_width,
                                                              std::uint32_t image_height) const;

  // How many times the model's working memory was given back after a rest.
  std::size_t memory_releases() const { return idle_->releases(); }

 private:
  LayoutModel(onnx_runtime::Session session, std::uint32_t input_size, std::chrono::milliseconds release_after);
  bool release() const;
  onnx_runtime::Session session_;
  std::uint32_t input_size_;
  mutable std::mutex lock_;
  std::unique_ptr<onnx_runtime::IdleRelease> idle_;  // last: its thread stops before the session goes
};

// The newest ".onnx" file of a folder (last listed wins a tie), or none.
std::optional<std::string> find_newest_model(const std::filesystem::path& folder);

// LAYOUT_MODEL_PATH's newest model, else the default folder's, else "default.onnx"
// in the default folder.
std::filesystem::path choose_model_file();

struct YOLOModel {
  // RGB planes of the image, each byte / 255, shaped 1 × 3 × H × W.
  static onnx_runtime::Tensor<float> prepare_input(const imaging::Image& image);
  // Runs the process-wide model, created on first use.
  static tl::expected<std::vector<LayoutDetection>, std::string> run(const onnx_runtime::Tensor<float>& input,
                                                                     float scale, std::uint32_t pad_x,
                                                                     std::uint32_t pad_y, std::uint32_t image_width,
                                                                     std::uint32_t image_height);
  // The process-wide model, chosen and created on first use; a missing or unloadable
  // model stays missing until the program restarts (its error is kept).
  static tl::expected<const LayoutModel*, std::string> model();
  // Greedy class-aware suppression: scores above 0.2, IoU above 0.5 within a class
  // suppresses, at most 300 kept, highest score first.
  static NmsResult nms(const Candidates& boxes, const std::vector<float>& scores,
                       const std::vector<std::uint64_t>& classes);
};

}  // namespace lexavo::model
