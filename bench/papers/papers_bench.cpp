// Reads one PDF twice in one process through the document-AI entry in local mode, as
// the parse job does (the parsing library, then the document-AI stages; run it where no
// layout model can be found), writes the first tree's JSON to <out> and prints
// "same=1" when the second parse gave the same tree, "same=0" when not. A failed parse
// prints its error and exits 1.
#include <cstdio>
#include <fstream>

#include "lexavo/lexavo.hpp"
#include "tracing/tracing.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: papers_bench <pdf> <out.json>\n");
    return 2;
  }
  tracing::install({}, spdlog::level::off);  // stdout carries the answer alone
  lexavo::Lexavo entry;
  lexavo::pipeline::PipelineConfig config;
  config.local_mode = true;
  entry.pipeline_config = config;
  auto first = entry.parse_doc(argv[1]);
  auto second = entry.parse_doc(argv[1]);
  if (!first || !second) {
    std::fprintf(stderr, "%s\n", (first ? second : first).error().display().c_str());
    return 1;
  }
  const std::string tree = first->dump();
  std::ofstream(argv[2], std::ios::binary) << tree;
  std::printf("same=%d\n", tree == second->dump() ? 1 : 0);
  return 0;
}
