/*
 * Sends a document to the Unstructured API as a form upload and turns the JSON it returns into the
 * converter's document JSON. trigger() runs the whole path: it probes the file, uploads it, checks
 * the status, lets read_elements() decode the body and passes each element through
 * convert_element(). The readers of the nested structs hand their first error upward; only
 * read_elements() absorbs one, at the cost of that element.
 */
#include "parser/unstructured.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "conf/config.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/strict_json.hpp"
#include "utils/utf8.hpp"

namespace parser::unstructured {
namespace {

namespace sj = utils::strict_json;
constexpr const char* kTarget = "parser::unstructured";

using sj::assign;

// Any bad field fails the whole struct, and through read_metadata() the element that holds it.
sj::Result<UnstructuredCoordinates> read_coordinates(const sj::Value& value) {
  UnstructuredCoordinates c;
  auto done = sj::read_struct(
      value, "UnstructuredCoordinates", {{"points"}, {"system", true}, {"layout_width"}, {"layout_height"}},
      [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
        // The index is the field's position in the list given to read_struct(), so the list and
        // the cases must keep the same order.
        switch (index) {
          case 0: {
            const auto* list = field.as_array();
            if (!list) return tl::make_unexpected(sj::invalid_type(field, "a sequence"));
            for (const auto& point : *list) {
              // Each point must be an array of exactly two numbers, as in [10.5, 20.0]; a third
              // value is an error and is not ignored.
              const auto* xy = point.as_array();
              if (!xy) return tl::make_unexpected(sj::invalid_type(point, "a tuple of size 2"));
              if (xy->size() != 2)
                return tl::make_unexpected(fmt::format("invalid length {}, expected a tuple of size 2", xy->size()));
              auto x = sj::read_f64((*xy)[0]);
              if (!x) return tl::make_unexpected(x.error());
              auto y = sj::read_f64((*xy)[1]);
              if (!y) return tl::make_unexpected(y.error());
              c.points.push_back({*x, *y});
            }
            return {};
          }
          case 1: return assign(c.system, sj::read_string(field));
          case 2: return assign(c.layout_width, sj::read_i32(field));
          default: return assign(c.layout_height, sj::read_i32(field));
        }
      });
  if (!done) return tl::make_unexpected(done.error());
  return c;
}

// Decodes the metadata of one element; the cases follow the order of the field list, as in
// read_coordinates().
sj::Result<UnstructuredMetadata> read_metadata(const sj::Value& value) {
  UnstructuredMetadata m;
  auto done = sj::read_struct(value, "UnstructuredMetadata",
                              {{"coordinates", true},
                               {"filetype", true},
                               {"languages", true},
                               {"page_number", true},
                               {"image_base64", true},
                               {"parent_id", true}},
                              [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
                                switch (index) {
                                  case 0: {
                                    // An explicit null leaves coordinates unset, which
                                    // convert_element() takes as an element without a place on its
                                    // page.
                                    if (field.is_null()) return {};
                                    auto c = read_coordinates(field);
                                    if (!c) return tl::make_unexpected(c.error());
                                    m.coordinates = std::move(*c);
                                    return {};
                                  }
                                  case 1: return assign(m.filetype, sj::read_string(field));
                                  case 2: {
                                    const auto* list = field.as_array();
                                    if (!list) return tl::make_unexpected(sj::invalid_type(field, "a sequence"));
                                    // One item that is not a string fails the metadata, even if
                                    // the items before it were already added.
                                    for (const auto& item : *list) {
                                      auto s = sj::read_string(item);
                                      if (!s) return tl::make_unexpected(s.error());
                                      m.languages.push_back(std::move(*s));
                                    }
                                    return {};
                                  }
                                  case 3: return assign(m.page_number, sj::read_i32(field));
                                  case 4: return assign(m.image_base64, sj::read_optional_string(field));
                                  default: return assign(m.parent_id, sj::read_optional_string(field));
                                }
                              });
  if (!done) return tl::make_unexpected(done.error());
  return m;
}

// The nested metadata is decoded by read_metadata(), so an error deep inside it surfaces here as
// the error of this element.
sj::Result<UnstructuredElement> read_element(const sj::Value& value) {
  UnstructuredElement e;
  auto done = sj::read_struct(value, "UnstructuredElement", {{"type"}, {"element_id", true}, {"text"}, {"metadata"}},
                              [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
                                switch (index) {
                                  case 0: return assign(e.type, sj::read_string(field));
                                  case 1: return assign(e.element_id, sj::read_string(field));
                                  case 2: return assign(e.text, sj::read_string(field));
                                  default: return assign(e.metadata, read_metadata(field));
                                }
                              });
  if (!done) return tl::make_unexpected(done.error());
  return e;
}

}  // namespace

// Fails as a whole only when the body is not JSON or its top level is not an array. An empty array
// gives an empty list, which is a success.
tl::expected<std::vector<UnstructuredElement>, std::string> read_elements(std::string_view body) {
  auto value = sj::parse(body);
  if (!value) return tl::make_unexpected(value.error());
  const auto* list = value->as_array();
  if (!list) return tl::make_unexpected(sj::invalid_type(*value, "a sequence"));
  std::vector<UnstructuredElement> elements;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto element = read_element((*list)[i]);
    // One malformed element costs only itself: the warning names its index in the response, and
    // the elements after it are still read. The result can therefore be shorter than the array.
    if (!element) {
      TRACE_WARN(kTarget, "[unstructured] element {} skipped: {}", i, element.error());
      continue;
    }
    elements.push_back(std::move(*element));
  }
  return elements;
}

// Gives one element the same entry layout as a spreadsheet row, with its box written both to
// positions and to display. Without coordinates the box and the page size stay zero.
converter::Entry UnstructuredService::convert_element(const UnstructuredElement& element) {
  converter::Entry entry;
  const auto& meta = element.metadata;
  entry.page_no = meta.page_number;
  entry.positions.page_no = {meta.page_number};
  std::array<std::int32_t, 4> box{0, 0, 0, 0};
  std::int32_t page_width = 0, page_height = 0;
  if (meta.coordinates) {
    page_width = meta.coordinates->layout_width;
    page_height = meta.coordinates->layout_height;
    // The first and third points are taken as opposite corners: (10,20), (10,60), (90,60), (90,20)
    // become left 10, top 20, right 90, bottom 60. With fewer than four points the box stays zero
    // while the page size is kept.
    const auto& pts = meta.coordinates->points;
    if (pts.size() >= 4)
      box = {converter::saturating_i32(pts[0][0]), converter::saturating_i32(pts[0][1]),
             converter::saturating_i32(pts[2][0]), converter::saturating_i32(pts[2][1])};
  }
  entry.positions.page_width = page_width;
  entry.positions.page_height = page_height;
  entry.positions.bbox = {box};
  entry.display.left = box[0];
  entry.display.top = box[1];
  entry.display.right = box[2];
  entry.display.bottom = box[3];
  entry.display.page_width = page_width;
  entry.display.page_height = page_height;
  entry.text = element.text;
  entry.base64 = meta.image_base64;
  std::string lower;
  // The type is lowercased byte by byte, so "NarrativeText" becomes "narrativetext". The cast to
  // unsigned char is needed because std::tolower is undefined for negative values.
  for (char c : element.type) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  entry.type = lower;
  entry.stage = "unknown";
  return entry;
}

// Returns a document on success. A failure comes from the path, the transfer, the response status
// or the decoding of the body, checked in that order.
ParseResult UnstructuredService::trigger(const std::string& path) {
  std::filesystem::path file(path);
  {
    std::error_code ec;
    // The file is opened once for reading before anything is sent, so a path error is reported
    // with its system error and costs no request. Directories are asked about first, because on
    // some platforms fopen() succeeds on them. errno is read right after the failed fopen(),
    // before another call can change it.
    int err = 0;
    if (path.empty()) err = ENOENT;
    else if (std::filesystem::is_directory(file, ec)) err = EISDIR;
    else if (std::FILE* probe = std::fopen(path.c_str(), "rb")) std::fclose(probe);
    else err = errno;
    if (err) {
      std::string error = fmt::format("{} (os error {})", std::strerror(err), err);
      TRACE_INFO(kTarget, "[upload document] path error. path: {}. error: {}", path, error);
      return tl::make_unexpected(error);
    }
  }
  utils::http::Request request;
  request.method = "POST";
  request.url = conf::config()->unstructured_url;
  request.headers = {{"accept", "application/json"}};
  utils::http::FormPart files;
  files.name = "files";
  files.file_path = path;
  // A file name can hold bytes that are not UTF-8, so the name that is sent goes through the lossy
  // conversion; file_path keeps the original bytes for reading.
  if (file.has_filename()) files.file_name = utils::utf8::lossy(file.filename().string());
  files.content_type = utils::http::media_type_for(file.string());
  request.form.push_back(std::move(files));
  // Appends a part without looking for an earlier one of the same name, which is how "languages"
  // below is sent twice, once per language.
  auto field = [&](const char* name, const char* value) {
    utils::http::FormPart part;
    part.name = name;
    part.data = value;
    request.form.push_back(std::move(part));
  };
  field("skip_infer_table_types", "false");
  field("extract_image_block_types", "[\"Image\"]");
  field("strategy", "hi_res");
  field("languages", "chi_sim");
  field("languages", "eng");
  field("coordinates", "true");

  auto response = utils::http::async_client().send(request);
  // No response arrived at all. The error carries the verdict of may_pass() on this failure
  // besides its message.
  if (!response) {
    TRACE_ERROR(kTarget, "[unstructured] upload file error. {}", response.error().message);
    return tl::make_unexpected(ParseError(response.error().message, utils::http::may_pass(response.error())));
  }
  if (!response->success()) {
    nlohmann::json body =
        utils::strict_json::parse_json(response->body).value_or(nlohmann::json{{"detail", "Unknown error"}});
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    TRACE_ERROR(kTarget, "[unstructured] Error response: {}", text);
    return tl::make_unexpected(ParseError("Unstructured API error: " + text, utils::http::may_pass(response->status)));
  }
  auto elements = read_elements(response->body);
  if (!elements) {
    TRACE_ERROR(kTarget, "[unstructured] Failed to parse response JSON: {}", elements.error());
    return tl::make_unexpected(elements.error());
  }
  // Counts the elements that were kept; skipped ones are not in it.
  TRACE_INFO(kTarget, "[unstructured] Successfully parsed {} elements from response", elements->size());
  converter::Document document;
  for (const auto& e : *elements) document.tree.push_back(convert_element(e));
  return converter::to_json(document);
}

}  // namespace parser::unstructured
