// Chunking throughput of the document-tree and HTML chunkers on generated input.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "chunk_splitter/html_chunker.hpp"
#include "chunk_splitter/pdf_splitter.hpp"
#include "utils/str.hpp"

using namespace chunk_splitter;
using Clock = std::chrono::steady_clock;

namespace {

std::string paragraph(int i) {
  return "Paragraph " + std::to_string(i) +
         " reports how the measured cells divided under each treatment; the counts rose steadily. Did the "
         "controls agree? They did, within the expected variation of the assay! ";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::err);
  ::utils::str::calculate_length("warm up the tokenizer");

  // Document tree: sections of a title and several body nodes, some longer than a chunk.
  std::vector<pdf_chunker::pdf_tree::LexavoNode> nodes;
  std::size_t tree_bytes = 0;
  for (int i = 0; tree_bytes < (8u << 20); ++i) {
    pdf_chunker::pdf_tree::LexavoNode n;
    n.type = pdf_chunker::pdf_tree::NodeType::from_text(i % 12 == 0 ? "SECTION-TITLE" : "SECTION-TEXT");
    n.text = i % 12 == 0 ? "Section " + std::to_string(i / 12) : paragraph(i);
    if (i % 17 == 0) n.text += paragraph(i) + paragraph(i + 1) + paragraph(i + 2) + paragraph(i + 3);
    n.stage = "unknown";
    n.positions.bbox = {{10, 20, 300, 400}};
    n.positions.page_no = {static_cast<std::uint32_t>(i / 30)};
    tree_bytes += n.text.size();
    nodes.push_back(std::move(n));
  }
  auto dir = std::filesystem::temp_directory_path() / ("bench-chunkers-" + std::to_string(::getpid()));
  auto splitter = pdf_chunker::PdfTreeSpitter::Builder().chunk_size(512).title("Bench").image_dir(dir.string()).build();
  auto t0 = Clock::now();
  auto chunks = splitter.process(std::move(nodes));
  double tree_s = seconds_since(t0);
  std::filesystem::remove_all(dir);
  if (!chunks) {
    std::fprintf(stderr, "tree chunking failed: %s\n", chunks.error().c_str());
    return 1;
  }

  // HTML: headings, paragraphs, lists and tables.
  std::string html = "<html><body>";
  for (int i = 0; html.size() < (16u << 20); ++i) {
    html += "<h2>Section " + std::to_string(i) + "</h2><p>" + paragraph(i) + "</p><div><p>" + paragraph(i + 1) +
            paragraph(i + 2) + "</p></div><ul><li>first point</li><li>second point</li></ul>";
    if (i % 5 == 0) {
      html += "<table><tr><th>Name</th><th>Value</th></tr>";
      for (int r = 0; r < 20; ++r)
        html += "<tr><td>row " + std::to_string(r) + "</td><td>" + std::to_string(r * i) + "</td></tr>";
      html += "</table>";
    }
  }
  html += "</body></html>";
  auto t1 = Clock::now();
  auto html_chunks = split_text_into_chunks_html(html, 1000);
  double html_s = seconds_since(t1);
  if (!html_chunks) {
    std::fprintf(stderr, "HTML chunking failed: %s\n", html_chunks.error().c_str());
    return 1;
  }

  double tree_mb = tree_bytes / 1e6, html_mb = html.size() / 1e6;
  std::printf("tree: %.1f MB in %.2f s, %zu chunks\n", tree_mb, tree_s, chunks->size());
  std::printf("html: %.1f MB in %.2f s, %zu chunks\n", html_mb, html_s, html_chunks->size());
  std::printf("RESULT chunkers tree_mb_per_s=%.2f html_mb_per_s=%.2f\n", tree_mb / tree_s, html_mb / html_s);
  return 0;
}
