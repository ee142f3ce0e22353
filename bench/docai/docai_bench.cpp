// Times, on one PDF, in one process, warm (one untimed round first, then `rounds`):
//   pipeline   - the whole local pipeline through the document-AI entry;
//   extraction - plain paragraph extraction of the same bytes by the parsing library;
//   model      - the layout-model side alone: render, letterbox, tensor, session run, per page.
// Prints "pipeline_s=… extraction_s=… model_s=… pages=…" (seconds per round). With a
// third argument "no-model" (run where no layout model can be found) it times the first
// two only, a round of each in turn so that both meet the same load, and prints their
// medians "pipeline_s=… extraction_s=…".
#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fendrel_sys/fendrel_sys.hpp"
#include "lexavo/lexavo.hpp"
#include "lexavo/model/yolo_model.hpp"
#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "lexavo/public/page_image.hpp"

namespace {

template <typename F>
double seconds_per_round(int rounds, F&& work) {
  work();  // warm
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

template <typename F>
double seconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool no_model = argc == 4 && std::string(argv[3]) == "no-model";
  if (argc != 3 && !no_model) {
    std::fprintf(stderr, "usage: docai_bench <pdf> <rounds> [no-model]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = std::atoi(argv[2]);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string pdf = bytes.str();

  lexavo::Lexavo entry;
  lexavo::pipeline::PipelineConfig config;
  config.local_mode = true;
  entry.pipeline_config = config;
  bool ok = true;
  if (no_model) {
    std::vector<double> pipeline, extraction;
    ok = entry.parse_doc(path).has_value() && fendrel_sys::parse_document(pdf, "Pdf").has_value();  // warm
    for (int i = 0; i < rounds && ok; ++i) {
      pipeline.push_back(seconds_of([&] { ok = ok && entry.parse_doc(path).has_value(); }));
      extraction.push_back(seconds_of([&] { ok = ok && fendrel_sys::parse_document(pdf, "Pdf").has_value(); }));
    }
    if (!ok || rounds < 1) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    std::printf("pipeline_s=%.4f extraction_s=%.4f\n", median(pipeline), median(extraction));
    return 0;
  }
  const double pipeline = seconds_per_round(rounds, [&] { ok = ok && entry.parse_doc(path).has_value(); });
  const double extraction =
      seconds_per_round(rounds, [&] { ok = ok && fendrel_sys::parse_document(pdf, "Pdf").has_value(); });
  auto model = lexavo::model::YOLOModel::model();
  if (!model) {
    std::fprintf(stderr, "layout model: %s\n", model.error().c_str());
    return 1;
  }
  auto doc = lexavo::pdf::WrappedPdfDocument::from_bytes(pdf);
  const int pages = doc ? doc->page_count().value_or(0) : 0;
  const double model_side = seconds_per_round(rounds, [&] {
    for (int i = 0; i < pages; ++i) {
      auto page = doc->load_page(i);
      if (!page) continue;
      auto image = lexavo::imaging::pdf_page_to_image(*page, 2.0F);
      if (!image) continue;
      auto box = lexavo::imaging::resize_and_pad_rgb(*image, (*model)->input_size(), 0x727272);
      if (!box) continue;
      auto input = lexavo::model::YOLOModel::prepare_input(box->image);
      ok = ok && (*model)->run(input, box->scale, box->pad_x, box->pad_y, image->width, image->height).has_value();
    }
  });
  if (!ok || pages == 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("pipeline_s=%.4f extraction_s=%.4f model_s=%.4f pages=%d\n", pipeline, extraction, model_side, pages);
  return 0;
}
