// The layout model's session, decoding and suppression on generated stand-in models.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "lexavo/model/yolo_model.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace lexavo::model;
using lexavo::imaging::Image;

std::filesystem::path standin(const std::string& name) { return std::filesystem::path(LEXAVO_TEST_DATA) / name; }

// A failed open is recorded as a test failure and gives null, so callers assert on the pointer
// before they use it.
std::unique_ptr<LayoutModel> open(const std::string& name) {
  auto model = LayoutModel::open(standin(name), 2);
  EXPECT_TRUE(model) << (model ? "" : model.error());
  return model ? std::move(*model) : nullptr;
}

// A square of one flat grey value. The side becomes the tensor's height and width, which lets a
// test feed a model the wrong size on purpose.
onnx_runtime::Tensor<float> input_of(std::uint32_t side) {
  return YOLOModel::prepare_input(Image::filled(side, side, 3, 200));
}

struct Expected {
  std::array<float, 4> box;
  float score;
  ClassName cls;
};

// Compares in order, so the sequence of detections is part of the expectation. Boxes must match
// exactly, scores within float rounding. The size assertion ends only this helper, not the test
// that called it.
void expect_detections(const std::vector<LayoutDetection>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].box, want[i].box);
    EXPECT_FLOAT_EQ(got[i].score, want[i].score);
    EXPECT_EQ(got[i].class_name, want[i].cls);
  }
}

// After a rest the model gives back its runs' memory once per burst of runs, and later
// runs read pages as before.
TEST(LayoutModel, GivesItsMemoryBackOnceItHasRested) {
  // The rest is long enough that a loaded host does not let it pass before the first
  // check, short enough to keep the test quick.
  auto opened = LayoutModel::open(standin("layout-k6.onnx"), 2, std::chrono::milliseconds(1000));
  ASSERT_TRUE(opened) << opened.error();
  const auto& model = *opened;
  const auto first = model->run(input_of(1024), 1.0F, 0, 0, 1024, 1024);
  ASSERT_TRUE(first) << first.error();
  // Read straight after the first run, before the rest of one second has passed.
  EXPECT_EQ(model->memory_releases(), 0u);
  EXPECT_TRUE(test_support::wait_until([&] { return model->memory_releases() == 1; }, std::chrono::seconds(30)));
  // Two runs close together form one burst, so the release count moves from 1 to 2 and not to 3.
  // The boxes must equal those found before the memory was given back.
  for (int i = 0; i < 2; ++i) {
    const auto again = model->run(input_of(1024), 1.0F, 0, 0, 1024, 1024);
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(again->size(), first->size());
    for (std::size_t d = 0; d < first->size(); ++d) EXPECT_EQ((*again)[d].box, (*first)[d].box);
  }
  EXPECT_TRUE(test_support::wait_until([&] { return model->memory_releases() == 2; }, std::chrono::seconds(30)));
}

TEST(LayoutModel, DecodesThresholdsClassesAndClamping) {
  auto model = open("layout-k6.onnx");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->input_size(), 1024u);
  auto unscaled = model->run(input_of(1024), 1.0F, 0, 0, 1024, 1024);
  ASSERT_TRUE(unscaled) << unscaled.error();
  // 0.30 is dropped and 0.31 kept; -1.0 reads as class 0, 14.9 as 14, 15.0 has no class;
  // the same-class overlap is suppressed and the other-class one kept.
  expect_detections(*unscaled, {{{300, 100, 400, 200}, 0.9F, ClassName::C0},
                                {{300, 300, 400, 400}, 0.8F, ClassName::C14},
                                {{0, 600, 1023, 700}, 0.6F, ClassName::C9},
                                {{310, 110, 410, 210}, 0.4F, ClassName::C3},
                                {{100, 300, 200, 400}, 0.31F, ClassName::C1}});
  // Undoes the scaling and offsets: x is (300 - 12) / 0.5 = 576 and y is (100 - 4) / 0.5 = 192.
  // Results are clamped to the last pixel of an 800 by 1000 page, so the third box, whose y values
  // come to 1192 and 1392, ends flat at 999 and is still returned.
  auto scaled = model->run(input_of(1024), 0.5F, 12, 4, 800, 1000);
  ASSERT_TRUE(scaled);
  ASSERT_EQ(scaled->size(), 5u);
  EXPECT_EQ((*scaled)[0].box, (std::array<float, 4>{576, 192, 776, 392}));
  EXPECT_EQ((*scaled)[2].box, (std::array<float, 4>{0, 999, 799, 999}));
}

// The size a model reports and the size it is run with are separate columns, because the dynamic
// model reports 1024 yet accepts a side of 64. Outputs of a shape that cannot be decoded give zero
// detections and no error.
TEST(LayoutModel, OutputShapesAndDeclaredInputs) {
  struct Case {
    std::string file;
    std::uint32_t input_size;
    std::uint32_t run_side;
    std::size_t detections;
  } cases[] = {
      {"layout-1k6-dynamic.onnx", 1024, 64, 5},
      {"layout-1k6-1600.onnx", 1600, 1600, 5},
      {"layout-1k5.onnx", 1024, 1024, 0},
      {"layout-2k6.onnx", 1024, 1024, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto model = open(c.file);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->input_size(), c.input_size);
    auto found = model->run(input_of(c.run_side), 1.0F, 0, 0, 1024, 1024);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), c.detections);
  }
  // A wrong input size is the runtime's error, and the session stays usable.
  auto fixed = open("layout-1k6-1600.onnx");
  ASSERT_TRUE(fixed);
  EXPECT_FALSE(fixed->run(input_of(1024), 1.0F, 0, 0, 1024, 1024));
  EXPECT_TRUE(fixed->run(input_of(1600), 1.0F, 0, 0, 1024, 1024));
}

TEST(LayoutModel, EightThreadsAgree) {
  auto model = open("layout-k6.onnx");
  ASSERT_TRUE(model);
  auto reference = model->run(input_of(1024), 1.0F, 0, 0, 1024, 1024);
  ASSERT_TRUE(reference);
  // Each thread writes only its own int, so the counters need no lock. They are read after the
  // joins below.
  std::vector<int> agreeing(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < agreeing.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto got = model->run(input_of(1024), 1.0F, 0, 0, 1024, 1024);
        // A failed run counts as a disagreement, so an error in a thread shows up in the final
        // comparison.
        if (got && *got == *reference) ++agreeing[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(agreeing, std::vector<int>(8, 4));
}

// The first pair overlaps by 200 of a union of 400, exactly 0.5, and both stay. Moving the second
// box to 9.735 gives 202.65 of 397.35, or 0.51, and the lower score goes. Two boxes without area
// would divide zero by zero, and they must neither vanish nor remove others.
TEST(YoloNms, SuppressesWithinAClassOnly) {
  struct Case {
    std::string name;
    Candidates boxes;
    std::vector<float> scores;
    std::vector<std::uint64_t> classes;
    std::vector<std::size_t> kept;  // input indexes in kept order
  } cases[] = {
      {"IoU exactly 0.5 keeps both", {{0, 0, 30, 10}, {10, 0, 40, 10}}, {0.9F, 0.8F}, {1, 1}, {0, 1}},
      {"IoU 0.51 keeps the higher", {{0, 0, 30, 10}, {9.735F, 0, 39.735F, 10}}, {0.8F, 0.9F}, {1, 1}, {1}},
      {"identical boxes of two classes", {{0, 0, 5, 5}, {0, 0, 5, 5}}, {0.5F, 0.6F}, {1, 2}, {1, 0}},
      {"zero area never suppresses",
       {{0, 0, 0, 10}, {0, 0, 0, 10}, {0, 0, 10, 10}},
       {0.9F, 0.8F, 0.7F},
       {1, 1, 1},
       {0, 1, 2}},
      {"0.2 and below are no candidates", {{0, 0, 1, 1}, {5, 5, 6, 6}}, {0.2F, 0.21F}, {0, 0}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = YOLOModel::nms(c.boxes, c.scores, c.classes);
    // The kept order is by falling score, which is why the two-class case expects index 1 before
    // index 0.
    ASSERT_EQ(result.boxes.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(result.boxes[i], c.boxes[c.kept[i]]);
      EXPECT_EQ(result.scores[i], c.scores[c.kept[i]]);
    }
  }
  Candidates many;
  std::vector<float> scores;
  // Boxes 5 wide at steps of 10 never overlap, and all scores lie above 0.2, so only the limit of
  // 300 can remove any. Scores rise with the index, so 399 down to 100 remain.
  for (int i = 0; i < 400; ++i) {
    many.push_back({static_cast<float>(i * 10), 0, static_cast<float>(i * 10 + 5), 5});
    scores.push_back(0.3F + static_cast<float>(i) / 1000.0F);
  }
  auto top = YOLOModel::nms(many, scores, std::vector<std::uint64_t>(400, 1));
  ASSERT_EQ(top.boxes.size(), 300u);
  EXPECT_EQ(top.scores.front(), scores[399]);
  EXPECT_EQ(top.scores.back(), scores[100]);
}

// Pixels come interleaved and leave as planes: (255, 0, 51) and (0, 102, 255) become red 1, 0,
// then green 0, 0.4, then blue 0.2, 1. The shape is batch, channels, height, width.
TEST(YoloPrepareInput, WritesPlanesOfRgbOver255) {
  Image image = Image::filled(2, 1, 3);
  image.pixels = {255, 0, 51, 0, 102, 255};
  auto tensor = YOLOModel::prepare_input(image);
  EXPECT_EQ(tensor.shape(), (onnx_runtime::Shape{1, 3, 1, 2}));
  const std::vector<float> want{1.0F, 0.0F, 0.0F, 0.4F, 0.2F, 1.0F};
  EXPECT_EQ(std::vector<float>(tensor.values().begin(), tensor.values().end()), want);
}

TEST(ModelFiles, NewestOnnxFileWins) {
  // The process id keeps test processes running at the same time out of each other's folders; the
  // removal below clears what an earlier process with the same id left.
  auto dir = std::filesystem::temp_directory_path() / ("lexavo-models-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "newest");
  std::filesystem::create_directories(dir / "upper");
  std::filesystem::create_directories(dir / "empty");
  std::ofstream(dir / "newest/a.onnx") << "a";
  std::ofstream(dir / "newest/b.onnx") << "b";
  std::ofstream(dir / "newest/c.txt") << "c";
  std::ofstream(dir / "upper/x.ONNX") << "x";
  // Write times are set by hand because files created in quick succession may carry equal ones.
  // The text file is made the newest to show that the extension is checked before the age.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(dir / "newest/a.onnx", now - std::chrono::hours(2));
  std::filesystem::last_write_time(dir / "newest/b.onnx", now - std::chrono::hours(1));
  std::filesystem::last_write_time(dir / "newest/c.txt", now);
  EXPECT_EQ(find_newest_model(dir / "newest"), (dir / "newest/b.onnx").string());
  test_support::LogCapture capture;
  // The extension match is case-sensitive: x.ONNX is not found.
  EXPECT_FALSE(find_newest_model(dir / "upper"));
  EXPECT_TRUE(capture.contains("No .onnx files found in: " + (dir / "upper").string()));
  EXPECT_FALSE(find_newest_model(dir / "missing"));
  EXPECT_TRUE(capture.contains("Model directory does not exist: " + (dir / "missing").string()));

  ::setenv("LAYOUT_MODEL_PATH", (dir / "newest").c_str(), 1);
  // The variable is changed between calls in one process, so the choice has to read it afresh each
  // time.
  EXPECT_EQ(choose_model_file(), dir / "newest/b.onnx");
  // An empty folder falls back to the default folder, then to its default.onnx: a state
  // the program runs in (pages read from their text layer), said once below warning
  // level with the folder last looked in (the layout stage warns once that it skips).
  ::setenv("LAYOUT_MODEL_PATH", (dir / "empty").c_str(), 1);
  {
    // A fresh capture, so that the messages of the earlier lookups are not counted with this one.
    test_support::LogCapture fallback;
    EXPECT_EQ(choose_model_file().filename(), "default.onnx");
    const std::string said = "No model files found in any location. Last checked: ";
    std::vector<test_support::LogEvent> lines;
    for (const auto& e : fallback.events()) {
      EXPECT_NE(e.level, "error") << e.message;
      EXPECT_NE(e.level, "warning") << e.message;
      if (e.message.starts_with(said)) lines.push_back(e);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "info");
    // What follows the fixed words is the folder itself, so it can be checked as a path: absolute,
    // and named model.
    const std::filesystem::path folder = lines[0].message.substr(said.size());
    EXPECT_EQ(folder.filename(), "model") << lines[0].message;
    EXPECT_TRUE(folder.is_absolute()) << lines[0].message;
  }
  ::unsetenv("LAYOUT_MODEL_PATH");
  std::filesystem::remove_all(dir);
}

}  // namespace
