/*
 * Lists the slides of a presentation package whose part is missing or is not XML, one line of text
 * for each. The presentation part gives the slides in order as relation ids, the relations part
 * gives the target of each id, and both are gathered by one expat handler into a shared Reading.
 * Each target is then read and checked. When either of the two parts cannot be read or parsed, the
 * result is empty.
 */
#include "utils/office_slides.hpp"

#include <expat.h>
#include <unistd.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "office_part.hpp"
#include "utils/utf8.hpp"
#include "utils/zip_bound.hpp"

namespace utils::office {
namespace {

constexpr const char* kPresentation = "ppt/presentation.xml";
constexpr const char* kRelations = "ppt/_rels/presentation.xml.rels";
// A slide's part past this is not read, and not judged.
constexpr zip_uint64_t kMostPartBytes = 256u << 20;

// The local name of an expat name read with namespaces ("uri name").
std::string_view local_name(const char* name) {
  const char* space = std::strrchr(name, ' ');
  return space ? std::string_view(space + 1) : std::string_view(name);
}
bool has_namespace(const char* name) { return std::strchr(name, ' ') != nullptr; }

// Filled over two parses, one for each part; the ids are matched to targets only after both have
// succeeded.
struct Reading {
  std::vector<std::string> slide_ids;            // the presentation's slides, in order, by relation
  std::map<std::string, std::string> targets;    // relation id -> target
};

// Serves both parts, told apart by the element's local name, so the prefix a file chose does not
// matter.
void on_start(void* data, const char* name, const char** attributes) {
  auto& reading = *static_cast<Reading*>(data);
  const std::string_view element = local_name(name);
  if (element == "sldId") {
    // A sldId carries a plain id, the slide's own number, and a namespaced one, the relation; only
    // the latter leads to a part.
    for (const char** a = attributes; *a; a += 2)
      if (has_namespace(a[0]) && local_name(a[0]) == "id") reading.slide_ids.emplace_back(a[1]);
  } else if (element == "Relationship") {
    std::string id, target;
    bool external = false;
    for (const char** a = attributes; *a; a += 2) {
      const std::string_view key = a[0];
      if (key == "Id") id = a[1];
      else if (key == "Target") target = a[1];
      else if (key == "TargetMode") external = std::string_view(a[1]) == "External";
    }
    // External targets are not parts of the package. With a duplicate id, emplace keeps the first
    // target.
    if (!external && !id.empty()) reading.targets.emplace(std::move(id), std::move(target));
  }
}

// Adds to what `reading` already holds. The space given to the parser is the separator that
// local_name and has_namespace look for.
bool parse(const std::string& bytes, Reading& reading) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, ' '), XML_ParserFree);
  if (!parser) return false;
  XML_SetUserData(parser.get(), &reading);
  XML_SetStartElementHandler(parser.get(), on_start);
  return XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
}

// A relation's target as a part name: relative to the presentation's folder, or from the
// package's root when it starts with a slash.
std::string part_name(const std::string& target) {
  // "/ppt/slides/slide1.xml" becomes "ppt/slides/slide1.xml"; "slides/slide1.xml" gives the same
  // name, and "../a.xml" becomes "a.xml". Zip member names have no leading slash.
  if (!target.empty() && target.front() == '/') return target.substr(1);
  return (std::filesystem::path("ppt") / target).lexically_normal().generic_string();
}

std::vector<std::string> left_out_slides(const part::Zip& zip) {
  std::vector<std::string> lines;
  if (!zip) return lines;
  Reading reading;
  for (const char* name : {kPresentation, kRelations}) {
    const part::Read read = part::read(zip.get(), name, kMostPartBytes);
    if (read.kind != part::Read::Kind::Whole || !parse(read.bytes, reading)) return lines;
  }
  for (std::size_t i = 0; i < reading.slide_ids.size(); ++i) {
    const auto target = reading.targets.find(reading.slide_ids[i]);
    // A slide without a known target is passed over, yet still counts in the numbering.
    if (target == reading.targets.end()) continue;
    const std::string name = part_name(target->second);
    const part::Read read = part::read(zip.get(), name, kMostPartBytes);
    // An Unread part sets no fault: it may be past the bound, or damaged in a way that is told
    // elsewhere.
    std::optional<std::string_view> fault;
    if (read.kind == part::Read::Kind::Missing) fault = "is missing";
    else if (read.kind == part::Read::Kind::Whole && !part::well_formed(read.bytes)) fault = "is not XML";
    // Slides are numbered from 1 by their place in the presentation, not by their file name.
    if (fault) lines.push_back(fmt::format("Slide {} was left out: its part {} {}", i + 1, utf8::lossy(name), *fault));
  }
  return lines;
}

}  // namespace

std::vector<std::string> left_out_slides(const std::string& path) {
  if (!zip_bound::looks_like_zip(path)) return {};
  return left_out_slides(part::open(path));
}

std::vector<std::string> left_out_slides(int fd) {
  char head[4] = {};
  // pread leaves the caller's file offset where it was; a file shorter than four bytes is no
  // archive.
  if (::pread(fd, head, sizeof head, 0) != sizeof head || !zip_bound::looks_like_zip_bytes(std::string_view(head, 4)))
    return {};
  return left_out_slides(part::open(fd));
}

}  // namespace utils::office
