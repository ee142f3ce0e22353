#include "test_support/hostile_files.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include <zlib.h>

namespace test_support {
namespace {

// The objects, numbered from 1, with their cross-reference table; object 1 is the catalog.
std::string pdf_file(const std::map<int, std::string>& objects) {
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

std::string stream(const std::string& data, std::string_view extra = "") {
  return "<< /Length " + std::to_string(data.size()) + std::string(extra) + " >>\nstream\n" + data + "\nendstream";
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

}  // namespace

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
  objects[page + 1] = stream(text);
  objects[page + 2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return pdf_file(objects);
}

std::string content_bomb_pdf(std::size_t inflated_bytes, std::string_view filler) {
  std::string bomb = "BT /F1 12 Tf 72 720 Td (early) Tj 0 -20 Td\n";
  bomb.reserve(inflated_bytes + 64);
  while (bomb.size() < inflated_bytes) bomb += filler;
  bomb += "\n0 -20 Td (late) Tj ET\n";
  const std::string page = " 0 R /Resources << /Font << /F1 6 0 R >> >> >>";
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5" + page;
  objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7" + page;
  objects[5] = stream(deflated(bomb), " /Filter /FlateDecode");
  objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[7] = stream("BT /F1 12 Tf 72 720 Td (Second page text) Tj ET");
  return pdf_file(objects);
}

}  // namespace test_support
