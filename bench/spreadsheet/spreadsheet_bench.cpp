// spreadsheet_bench <xlsx> ours|tree: one side's read of the workbook's first sheet, in a
// process of its own; prints "seconds=<s> peak_kb=<resident high-water mark> rows=<n>".
//   ours: the spreadsheet reader the parse job uses: the sheet's used range with its
//         typed cells.
//   tree: the reference, the sheet's XML read whole and built into a pugixml tree, as
//         the reader did before it streamed, and each valued cell's text kept.
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "parser/xlsx.hpp"

namespace {

long peak_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long tree_rows(const char* path) {
  int error = 0;
  zip_t* zip = zip_open(path, ZIP_RDONLY, &error);
  if (!zip) return -1;
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat(zip, "xl/worksheets/sheet1.xml", 0, &st);
  std::string data(st.size, '\0');
  zip_file_t* file = zip_fopen(zip, "xl/worksheets/sheet1.xml", 0);
  const zip_int64_t n = file ? zip_fread(file, data.data(), st.size) : -1;
  if (file) zip_fclose(file);
  zip_discard(zip);
  if (n != static_cast<zip_int64_t>(st.size)) return -1;
  pugi::xml_document doc;
  if (!doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) return -1;
  long rows = 0;
  std::vector<std::string> cells;
  for (auto row : doc.child("worksheet").child("sheetData").children("row")) {
    bool valued = false;
    for (auto c : row.children("c")) {
      auto text = c.child("v") ? c.child("v").text().get() : c.child("is").child("t").text().get();
      if (c.child("v") || c.child("is")) cells.emplace_back(text);
      valued = valued || c.child("v") || c.child("is");
    }
    rows += valued ? 1 : 0;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: spreadsheet_bench <xlsx> ours|tree\n");
    return 2;
  }
  const std::string side = argv[2];
  const auto start = std::chrono::steady_clock::now();
  long rows = -1;
  if (side == "ours") {
    auto book = parser::xlsx::Workbook::open(argv[1]);
    auto range = book ? book->worksheet_range("S") : tl::expected<parser::xlsx::Range, std::string>();
    rows = book && range ? static_cast<long>(range->height()) : 0;  // a refused sheet keeps no rows
  } else {
    rows = tree_rows(argv[1]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.3f peak_kb=%ld rows=%ld\n", seconds, peak_kb(), rows);
  return 0;
}
