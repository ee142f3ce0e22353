/*
 * Finds layout regions on a page image with an ONNX model. prepare_input turns the image into a
 * float tensor; YOLOModel::run gets the process's single LayoutModel from model(), which picks,
 * opens and keeps it on first use, and passes the tensor on. LayoutModel::run then executes the
 * session, drops low scores, maps boxes from the padded and scaled input back to image pixels, and
 * lets nms remove overlaps before class numbers become names. A mutex in LayoutModel serialises
 * inference and the idle release, which share one session.
 */
#include "lexavo/model/yolo_model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include <tbb/task_arena.h>

#include "tracing/tracing.hpp"

namespace lexavo::model {
namespace {

constexpr std::string_view kTarget = "lexavo::model::yolo::yolo_model";
constexpr float kScoreThreshold = 0.3F;
constexpr float kNmsScoreThreshold = 0.2F;
constexpr float kIouThreshold = 0.5F;
constexpr std::size_t kMaxDetections = 300;
// Side assumed when the model file leaves the input height open.
constexpr std::uint32_t kDynamicInputSize = 1024;

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Truncation toward zero; negatives and NaN give 0, values past the range saturate.
std::uint64_t class_index_of(float value) {
  // The negated test catches NaN. Example: 3.9 gives 3 and -2 gives 0.
  if (!(value > 0)) return 0;
  // The constant rounds to 2^64 as a float; converting such a value to 64 bits would be undefined
  // behaviour. The huge index is later refused by class_name.
  if (value >= 18446744073709551615.0F) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

float clamp_to(float v, float hi) { return std::min(std::max(v, 0.0F), std::max(hi, 0.0F)); }

float area(const std::array<float, 4>& b) {
  const float w = b[2] - b[0], h = b[3] - b[1];
  // Inverted boxes, whose right edge lies left of the left one, count as empty instead of gaining
  // a positive area from two negative sides.
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}

float iou(const std::array<float, 4>& a, const std::array<float, 4>& b, float area_a, float area_b) {
  const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  const float inter = (w > 0 ? w : 0) * (h > 0 ? h : 0);
  // The small term keeps two empty boxes from dividing 0 by 0. Two 10x10 boxes shifted by 2
  // overlap in 80 of 120, about 0.67; shifted by 5, in 50 of 150, about 0.33.
  return inter / (area_a + area_b - inter + 1e-8F);
}

std::filesystem::path default_model_folder() { return std::filesystem::path(LEXAVO_DEFAULT_MODEL_DIR); }

}  // namespace

std::optional<std::string> find_newest_model(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (ec || !std::filesystem::exists(status)) {
    TRACE_DEBUG(kTarget, "Model directory does not exist: {}", folder.string());
    return std::nullopt;
  }
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    TRACE_ERROR(kTarget, "Failed to read model directory: {}", ec.message());
    return std::nullopt;
  }
  std::optional<std::filesystem::path> best;
  std::optional<std::filesystem::file_time_type> best_time;
  bool found = false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A listing error ends the scan, and the best file found so far is still used.
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".onnx") continue;
    std::error_code time_error;
    std::optional<std::filesystem::file_time_type> time = std::filesystem::last_write_time(path, time_error);
    if (time_error) time.reset();
    // "No time" ranks below every time; among equal keys the later entry wins.
    const bool at_least_best = !best_time || (time && *time >= *best_time);
    // Times of 5, none, 7 and 7 in listing order leave the second 7 as the winner.
    if (!found || at_least_best) {
      best = path;
      best_time = time;
      found = true;
    }
  }
  if (!found) {
    TRACE_DEBUG(kTarget, "No .onnx files found in: {}", folder.string());
    return std::nullopt;
  }
  TRACE_TRACE(kTarget, "Using latest model: {}", best->string());
  return best->string();
}

std::filesystem::path choose_model_file() {
  if (const char* configured = std::getenv("LAYOUT_MODEL_PATH")) {
    // The setting is read as a folder. A path to a file fails to list, and the search moves on to
    // the default folder.
    if (auto found = find_newest_model(configured)) return *found;
  }
  if (auto found = find_newest_model(default_model_folder())) return *found;
  // Running without a layout model is a state the program is made for (pages are read
  // from their text layer), so this is no error; the model is looked for once a process.
  TRACE_INFO(kTarget, "No model files found in any location. Last checked: {}", default_model_folder().string());
  // Returned although the search found nothing there; model() tests the path and reports the
  // absence.
  return default_model_folder() / "default.onnx";
}

// The idle callback captures this, so the object must stay at one address, as it does behind the
// unique_ptr that open returns.
LayoutModel::LayoutModel(onnx_runtime::Session session, std::uint32_t input_size,
                         std::chrono::milliseconds release_after)
    : session_(std::move(session)),
      input_size_(input_size),
      idle_(std::make_unique<onnx_runtime::IdleRelease>(release_after, [this] { return release(); })) {}

// Runs the model once on an all-zero image with the release_arena option, so that the runtime can
// give its arena memory back. Returns false only when the lock is already held, for instance by an
// inference; a failed run is logged and still returns true.
bool LayoutModel::release() const {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock) return false;
  const auto blank = onnx_runtime::Tensor<float>::zeros({1, 3, input_size_, input_size_});
  if (!blank) return true;
  const std::vector<onnx_runtime::Input> inputs{onnx_runtime::Input("images", *blank)};
  auto ran = session_.run(inputs, {}, onnx_runtime::RunOptions{.release_arena = true});
  if (!ran) TRACE_WARN(kTarget, "the layout model's memory was not given back: {}", ran.error().message);
  return true;
}

tl::expected<std::unique_ptr<LayoutModel>, std::string> LayoutModel::open(const std::filesystem::path& file,
                                                                          int threads,
                                                                          std::chrono::milliseconds release_after) {
  onnx_runtime::SessionOptions options;
  options.execution_providers = {"Tensorrt", "CUDA", "CoreML"};
  options.parallel_execution = true;
  options.spin_when_idle = false;
  options.inter_op_threads = threads;
  options.intra_op_threads = threads;
  auto session = onnx_runtime::Session::from_file(file, options);
  if (!session) return tl::make_unexpected(session.error().message);
  std::uint32_t size = kDynamicInputSize;
  const auto& names = session->input_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != "images") continue;
    const auto& shape = session->input_shapes()[i];
    // The order is batch, channels, height, width, so index 2 is the height: [1, 3, 640, 640]
    // gives 640. A dynamic height is not positive and leaves 1024. The blank tensor in release is
    // a square of this side.
    if (shape.size() == 4 && shape[2] > 0) size = static_cast<std::uint32_t>(shape[2]);
  }
  return std::unique_ptr<LayoutModel>(new LayoutModel(std::move(*session), size, release_after));
}

tl::expected<std::vector<LayoutDetection>, std::string> LayoutModel::run(const onnx_runtime::Tensor<float>& input,
                                                                         float scale, std::uint32_t pad_x,
                                                                         std::uint32_t pad_y, std::uint32_t image_width,
                                                                         std::uint32_t image_height) const {
  const auto start = std::chrono::steady_clock::now();
  NmsResult kept;
  {
    std::lock_guard lock(lock_);
    const onnx_runtime::IdleRelease::Run going(*idle_);
    const std::vector<onnx_runtime::Input> inputs{onnx_runtime::Input("images", input)};
    const std::vector<std::string> wanted{"output0"};
    auto outputs = session_.run(inputs, wanted);
    if (!outputs) return tl::make_unexpected(outputs.error().message);
    auto view = outputs->get<float>("output0");
    if (!view) return tl::make_unexpected("Failed to process output: " + view.error().message);
    onnx_runtime::Shape shape = view->shape();
    // Brings the output to rows by columns: [1, 300, 6] becomes [300, 6] and [6] becomes [1, 6]. A
    // shape that stays different, such as [2, 300, 6], yields no detections, not an error.
    if (shape.size() == 1) shape.insert(shape.begin(), 1);
    while (shape.size() > 2 && shape.front() == 1) shape.erase(shape.begin());
    Candidates boxes;
    std::vector<float> scores;
    std::vector<std::uint64_t> classes;
    if (shape.size() == 2 && shape[1] >= 6) {
      const auto rows = static_cast<std::size_t>(shape[0]), cols = static_cast<std::size_t>(shape[1]);
      const auto values = view->values();
      const float max_x = static_cast<float>(image_width) - 1, max_y = static_cast<float>(image_height) - 1;
      for (std::size_t r = 0; r < rows; ++r) {
        // Four box edges come first, the score next to last and the class last; extra columns in
        // between are ignored.
        const float* row = values.data() + r * cols;
        const float score = row[cols - 2];
        if (!(score > kScoreThreshold)) continue;
        // Undoes the padding first, then the scale, and cuts to the last pixel: with pad 100,
        // scale 0.5 and an image width of 800, x = 700 gives 1200 and is cut to 799.
        boxes.push_back({clamp_to((row[0] - static_cast<float>(pad_x)) / scale, max_x),
                         clamp_to((row[1] - static_cast<float>(pad_y)) / scale, max_y),
                         clamp_to((row[2] - static_cast<float>(pad_x)) / scale, max_x),
                         clamp_to((row[3] - static_cast<float>(pad_y)) / scale, max_y)});
        scores.push_back(score);
        classes.push_back(class_index_of(row[cols - 1]));
      }
    }
    kept = YOLOModel::nms(boxes, scores, classes);
  }
  TRACE_TRACE(kTarget, "Model inference took {:.2f} ms", elapsed_ms(start));
  std::vector<LayoutDetection> detections;
  for (std::size_t i = 0; i < kept.boxes.size(); ++i) {
    // A class number without a name drops the detection, so the result can be shorter than what
    // nms kept.
    if (auto c = class_name(kept.classes[i])) detections.push_back(LayoutDetection{kept.boxes[i], kept.scores[i], *c});
  }
  return detections;
}

// Splits interleaved RGB bytes into three planes, all red values first, then green, then blue, as
// the 1 x 3 x height x width tensor needs. Rows must be packed without padding, since one pointer
// walks the pixels in steps of 3.
onnx_runtime::Tensor<float> YOLOModel::prepare_input(const imaging::Image& image) {
  const auto start = std::chrono::steady_clock::now();
  imaging::Image converted;
  const imaging::Image& rgb = image.channels == 3 ? image : (converted = imaging::to_rgb(image));
  // Each byte's value looked up: the same floats as dividing it by 255.
  static const auto kScaled = [] {
    std::array<float, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<float>(b) / 255.0F;
    return table;
  }();
  const std::size_t plane = static_cast<std::size_t>(rgb.width) * rgb.height;
  std::vector<float> values(plane * 3);
  float* planes[3] = {values.data(), values.data() + plane, values.data() + 2 * plane};
  const std::uint8_t* p = rgb.pixels.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3) {
    planes[0][i] = kScaled[p[0]];
    planes[1][i] = kScaled[p[1]];
    planes[2][i] = kScaled[p[2]];
  }
  TRACE_TRACE(kTarget, "CHW conversion took {:.2f} ms", elapsed_ms(start));
  return *onnx_runtime::Tensor<float>::from({1, 3, rgb.height, rgb.width}, std::move(values));
}

// The mutex is held while the model opens, so concurrent first callers wait and then share the
// result. The instance is never replaced, so the returned pointer stays good until the program
// shuts down. A failure is kept as well: a model file added later is not noticed until the process
// restarts.
tl::expected<const LayoutModel*, std::string> YOLOModel::model() {
  static std::mutex creating;
  static std::unique_ptr<LayoutModel> instance;
  static std::optional<std::string> failure;  // looked for once: a missing model stays missing
  std::lock_guard lock(creating);
  if (instance) return instance.get();
  if (failure) return tl::make_unexpected(*failure);
  const auto file = choose_model_file();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    // Named by the setting a user can change, not by the build's own fallback folder.
    const char* configured = std::getenv("LAYOUT_MODEL_PATH");
    failure = configured ? "no layout model (an .onnx file) in " + std::string(configured) + " (LAYOUT_MODEL_PATH)"
                         : std::string("no layout model: LAYOUT_MODEL_PATH is not set");
    return tl::make_unexpected(*failure);
  }
  const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
  TRACE_TRACE(kTarget, "Data-parallel pool threads: {}", threads);
  auto opened = LayoutModel::open(file, threads);
  if (!opened) {
    failure = "layout model " + file.string() + " does not open: " + opened.error();
    return tl::make_unexpected(*failure);
  }
  instance = std::move(*opened);
  return instance.get();
}

tl::expected<std::vector<LayoutDetection>, std::string> YOLOModel::run(const onnx_runtime::Tensor<float>& input,
                                                                       float scale, std::uint32_t pad_x,
                                                                       std::uint32_t pad_y, std::uint32_t image_width,
                                                                       std::uint32_t image_height) {
  auto m = model();
  if (!m) return tl::make_unexpected(m.error());
  return (*m)->run(input, scale, pad_x, pad_y, image_width, image_height);
}

// Greedy suppression within each class. The three inputs run in parallel and must have equal
// length. The best remaining box is kept, boxes of its class that overlap it too much are removed,
// and the round repeats on the rest, so results come out by falling score.
NmsResult YOLOModel::nms(const Candidates& boxes, const std::vector<float>& scores,
                         const std::vector<std::uint64_t>& classes) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > kNmsScoreThreshold) candidates.push_back(i);
  NmsResult out;
  if (candidates.empty()) return out;
  std::vector<float> areas(boxes.size());
  for (auto i : candidates) areas[i] = area(boxes[i]);
  // Stable: equal scores keep their input order, so every run keeps the same boxes.
  std::stable_sort(candidates.begin(), candidates.end(), [&](auto a, auto b) { return scores[a] > scores[b]; });
  std::vector<std::size_t> order = std::move(candidates), next;
  while (!order.empty()) {
    const std::size_t taken = order.front();
    out.boxes.push_back(boxes[taken]);
    out.scores.push_back(scores[taken]);
    out.classes.push_back(classes[taken]);
    // The order is by score, so stopping here loses no box that scores higher than a kept one.
    if (out.boxes.size() >= kMaxDetections) break;
    next.clear();
    for (std::size_t k = 1; k < order.size(); ++k) {
      const std::size_t i = order[k];
      if (classes[i] != classes[taken]) {
        next.push_back(i);
        continue;
      }
      const float overlap = iou(boxes[taken], boxes[i], areas[taken], areas[i]);
      if (overlap <= kIouThreshold) next.push_back(i);  // NaN and above 0.5 are dropped
    }
    std::swap(order, next);
  }
  return out;
}

}  // namespace lexavo::model
