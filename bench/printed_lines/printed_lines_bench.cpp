// printed_lines_bench write <text file> | convert <text file> <output folder>
//   write:   writes the text the bound is held to: paragraphs of 400,000 characters, the
//            lines the office suite is slowest to set (broken out of long paragraphs), as
//            many as stay within the printed lines a text may fill; checks that one more
//            paragraph is refused; prints "printed_lines=<n> bound=<bound> bytes=<b>".
//   convert: the upload's conversion of that text to PDF (utils::convert_to::LibreOffice,
//            a text's road: UTF-8 import filter, then the read-back of its characters);
//            prints "seconds=<wall> ok=<0|1>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "pipeline_job/task/stored_size.hpp"
#include "utils/convert_to.hpp"

namespace {

namespace stored_size = pipeline_job::task::stored_size;

int write(const char* path) {
  std::string paragraph;
  while (paragraph.size() < 400'000) paragraph += "the samples were compared with the reference series ";
  paragraph.resize(400'000);
  paragraph += "\n";
  std::string text;
  while (stored_size::printed_lines("plain", text + paragraph) <= stored_size::kMostPrintedLines) text += paragraph;
  if (stored_size::refusal("plain", text) || !stored_size::refusal("plain", text + paragraph)) {
    std::fprintf(stderr, "the text is not at the bound\n");
    return 1;
  }
  std::ofstream(path, std::ios::binary) << text;
  std::printf("printed_lines=%llu bound=%llu bytes=%zu\n",
              static_cast<unsigned long long>(stored_size::printed_lines("plain", text)),
              static_cast<unsigned long long>(stored_size::kMostPrintedLines), text.size());
  return 0;
}

int convert(const char* path, const char* out) {
  const auto start = std::chrono::steady_clock::now();
  auto done = utils::convert_to::LibreOffice::create().convert_to_pdf(path, out, {}, utils::convert_to::Source::Text);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
  std::printf("seconds=%.2f ok=%d\n", took.count(), done ? 1 : 0);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) return write(argv[2]);
  if (mode == "convert" && argc == 4) return convert(argv[2], argv[3]);
  std::fprintf(stderr, "usage: printed_lines_bench write <text file> | convert <text file> <output folder>\n");
  return 2;
}
