#include "test_support/hostile_files.hpp"

#include <cstdio>
#include <cstring>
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

namespace {

// Two pages: the first draws `first_page` (with the Helvetica font /F1 and the form /Fm,
// object 8, when `form` is given), the second "Second page text".
std::string two_page_pdf(const std::string& first_page, const std::string& form = "") {
  const std::string page = " 0 R /Resources << /Font << /F1 6 0 R >>" +
                           std::string(form.empty() ? "" : " /XObject << /Fm 8 0 R >>") + " >> >>";
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5" + page;
  objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7" + page;
  objects[5] = stream(deflated(first_page), " /Filter /FlateDecode");
  objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[7] = stream("BT /F1 12 Tf 72 720 Td (Second page text) Tj ET");
  if (!form.empty())
    objects[8] = stream(deflated(form), " /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode");
  return pdf_file(objects);
}

}  // namespace

std::string content_bomb_pdf(std::size_t inflated_bytes, std::string_view filler) {
  std::string bomb = "BT /F1 12 Tf 72 720 Td (early) Tj 0 -20 Td\n";
  bomb.reserve(inflated_bytes + 64);
  while (bomb.size() < inflated_bytes) bomb += filler;
  bomb += "\n0 -20 Td (late) Tj ET\n";
  return two_page_pdf(bomb);
}

std::string form_bomb_pdf(std::size_t form_bytes, int draws) {
  std::string page = "BT /F1 12 Tf 72 720 Td (early) Tj ET\n";
  for (int i = 0; i < draws; ++i) page += "/Fm Do\n";
  page += "BT /F1 12 Tf 72 680 Td (late) Tj ET\n";
  std::string form(form_bytes, ' ');
  return two_page_pdf(page, form);
}

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

struct Member {
  std::string name, data;  // data deflated (method 8) or stored (method 0)
  std::uint16_t method;
  std::uint32_t crc, size;
};

// Raw deflate of `chunk` repeated `times` times: the chunk is deflated once up to a full
// flush, which leaves the stream byte-aligned with a fresh dictionary, so that segment
// may follow itself; an empty final block ends the stream.
std::string repeated_deflate(const std::string& chunk, std::uint64_t times) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string segment(deflateBound(&z, chunk.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  z.avail_in = static_cast<uInt>(chunk.size());
  z.next_out = reinterpret_cast<Bytef*>(segment.data());
  z.avail_out = static_cast<uInt>(segment.size());
  deflate(&z, Z_FULL_FLUSH);
  segment.resize(segment.size() - z.avail_out);
  char tail[16];
  z.next_out = reinterpret_cast<Bytef*>(tail);
  z.avail_out = sizeof tail;
  deflate(&z, Z_FINISH);
  const std::string end(tail, sizeof tail - z.avail_out);
  deflateEnd(&z);
  std::string out;
  out.reserve(segment.size() * times + end.size());
  for (std::uint64_t i = 0; i < times; ++i) out += segment;
  return out + end;
}

// The same in the zlib format a PDF's FlateDecode reads: header, data, checksum.
std::string repeated_zlib(const std::string& chunk, std::uint64_t times) {
  uLong adler = adler32(0, nullptr, 0);
  for (std::uint64_t i = 0; i < times; ++i)
    adler = adler32(adler, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  std::string out = "\x78\xDA" + repeated_deflate(chunk, times);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

std::string zip_of(const std::vector<Member>& members) {
  std::string out, directory;
  for (const auto& m : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto header = [&](std::string& to, bool central) {
      put32(to, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(to, 20);
      put16(to, 20);
      put16(to, 0);
      put16(to, m.method);
      put32(to, 0);  // time and date
      put32(to, m.crc);
      put32(to, static_cast<std::uint32_t>(m.data.size()));
      put32(to, m.size);
      put16(to, static_cast<std::uint32_t>(m.name.size()));
      put16(to, 0);
      if (central) {
        put16(to, 0);
        put16(to, 0);
        put16(to, 0);
        put32(to, 0);
        put32(to, offset);
      }
      to += m.name;
    };
    header(out, false);
    out += m.data;
    header(directory, true);
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

}  // namespace

namespace {

// Objects `number` to `number` + 2: a Type 1 font named Swollen with the WinAnsi encoding,
// its descriptor, and its embedded file, `inflated_bytes` of one repeated byte.
void swollen_font(std::map<int, std::string>& objects, int number, std::uint64_t inflated_bytes) {
  const std::string chunk(1u << 20, 'x');
  const std::uint64_t times = (inflated_bytes + chunk.size() - 1) / chunk.size();
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += " 500";
  const std::string descriptor = std::to_string(number + 1), file = std::to_string(number + 2);
  objects[number] = "<< /Type /Font /Subtype /Type1 /BaseFont /Swollen /FirstChar 32 /LastChar 126 /Widths [" +
                    widths + " ] /Encoding /WinAnsiEncoding /FontDescriptor " + descriptor + " 0 R >>";
  objects[number + 1] =
      "<< /Type /FontDescriptor /FontName /Swollen /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 "
      "/Descent -200 /CapHeight 700 /StemV 80 /FontFile " + file + " 0 R >>";
  objects[number + 2] = stream(repeated_zlib(chunk, times), " /Length1 " + std::to_string(times * chunk.size()) +
                                                                " /Length2 0 /Length3 0 /Filter /FlateDecode");
}

}  // namespace

std::string font_bomb_pdf(std::uint64_t inflated_bytes) {
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  const std::string resources = " /Resources << /Font << /F1 6 0 R /F2 8 0 R >> >> >>";
  objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R" + resources;
  objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R" + resources;
  objects[5] = stream("BT /F2 12 Tf 72 720 Td (early) Tj ET BT /F1 12 Tf 72 680 Td (late) Tj ET");
  objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[7] = stream("BT /F1 12 Tf 72 720 Td (Second page text) Tj ET");
  swollen_font(objects, 8, inflated_bytes);
  return pdf_file(objects);
}

std::string font_pages_pdf(int pages, std::uint64_t font_bytes) {
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (int page = 1; page <= pages; ++page) {
    const int first = 10 + 5 * (page - 1);
    kids += (page > 1 ? " " : "") + std::to_string(first) + " 0 R";
    objects[first] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(first + 1) +
                     " 0 R /Resources << /Font << /F1 " + std::to_string(first + 2) + " 0 R >> >> >>";
    objects[first + 1] = stream("BT /F1 12 Tf 72 720 Td (Page " + std::to_string(page) + " text) Tj ET");
    swollen_font(objects, first + 2, font_bytes);
  }
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdf_file(objects);
}

std::string shared_content_pages_pdf(int pages, const std::string& shared, const std::string& form,
                                     int drawing_pages) {
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[4] = stream(deflated(shared), " /Filter /FlateDecode");
  if (!form.empty())
    objects[5] = stream(deflated(form), " /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode");
  const std::string resources =
      " /Resources << /Font << /F1 3 0 R >>" + std::string(form.empty() ? "" : " /XObject << /Fm 5 0 R >>") + " >>";
  std::string kids;
  for (int page = 1; page <= pages; ++page) {
    const int first = 10 + 3 * (page - 1);
    const std::string n = std::to_string(page);
    kids += (page > 1 ? " " : "") + std::to_string(first) + " 0 R";
    const std::string drawn = drawing_pages < 0 || page <= drawing_pages ? " 0 R 4 0 R " : " 0 R ";
    objects[first] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + std::to_string(first + 1) +
                     drawn + std::to_string(first + 2) + " 0 R]" + resources + " >>";
    objects[first + 1] = stream("BT /F1 12 Tf 72 720 Td (Page " + n + " early) Tj ET\n");
    objects[first + 2] = stream("\nBT /F1 12 Tf 72 680 Td (Page " + n + " late) Tj ET");
  }
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdf_file(objects);
}

std::string inflating_zip(const std::string& name, std::uint64_t inflated, bool honest) {
  std::string run;
  while (run.size() < (1u << 20)) run += "<a:r><a:t>x</a:t></a:r>";
  run.resize(1u << 20);
  const std::uint64_t times = (inflated + run.size() - 1) / run.size();
  uLong crc = crc32(0, nullptr, 0);
  for (std::uint64_t i = 0; i < times; ++i) crc = crc32(crc, reinterpret_cast<const Bytef*>(run.data()), run.size());
  const std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  const auto types_crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(types.data()), types.size()));
  const auto size = static_cast<std::uint32_t>(honest ? times * run.size() : 1024);
  return zip_of({{"[Content_Types].xml", types, 0, types_crc, static_cast<std::uint32_t>(types.size())},
                 {name, repeated_deflate(run, times), 8, static_cast<std::uint32_t>(crc), size}});
}

}  // namespace test_support
