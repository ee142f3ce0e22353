#include "test_support/hostile_files.hpp"

#include <cstdio>
#include <map>
#include <vector>

namespace test_support {

std::string shared_page_tree_pdf(int levels, int fan) {
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  int node = 2;
  long long count = 1;
  for (int i = 0; i < levels; ++i) count *= fan;
  for (int level = 0; level < levels; ++level, count /= fan, ++node) {
    std::string kids;
    for (int k = 0; k < fan; ++k) kids += (k ? " " : "") + std::to_string(node + 1) + " 0 R";
    objects[node] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  }
  const int page = node;
  const std::string text = "BT /F1 12 Tf 72 720 Td (One page, claimed many times) Tj ET";
  objects[page] = "<< /Type /Page /Parent " + std::to_string(page - 1) + " 0 R /MediaBox [0 0 612 792] /Contents " +
                  std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " + std::to_string(page + 2) +
                  " 0 R >> >> >>";
  objects[page + 1] = "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
  objects[page + 2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (const auto& [number, body] : objects) {
    offsets.push_back(out.size());
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (auto offset : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace test_support
