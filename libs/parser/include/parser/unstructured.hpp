#pragma once
// Client of an outside document-partitioning service (the Unstructured API): uploads
// a file as a multipart form and turns the elements of the answer into a parser
// output document.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "parser/document.hpp"
#include "parser/service.hpp"

namespace parser::unstructured {

struct UnstructuredCoordinates {
  std::vector<std::array<double, 2>> points;
  std::string system;
  std::int32_t layout_width = 0;
  std::int32_t layout_height = 0;
};

struct UnstructuredMetadata {
  std::optional<UnstructuredCoordinates> coordinates;
  std::string filetype;
  std::vector<std::string> languages;
  std::int32_t page_number = 0;
  std::optional<std::string> image_base64;
  std::optional<std::string> parent_id;
};

struct UnstructuredElement {
  std::string type;
  std::string element_id;
  std::string text;
  UnstructuredMetadata metadata;
};

// Reads the service's answer: an answer that is not a JSON array is unreadable; an
// element with duplicate keys, wrong types, or page numbers or sizes that are not
// 32-bit integers is skipped with a warning. Fields the program does not use may be
// missing.
tl::expected<std::vector<UnstructuredElement>, std::string> read_elements(std::string_view body);

class UnstructuredService : public DocumentService {
 public:
  ParseResult process(const std::string& path, std::stop_token = {}) const override { return trigger(path); }
  static ParseResult trigger(const std::string& path);
  // An element without a usable box gets the zero box [0, 0, 0, 0], so that the
  // stored document can be read back for chunking.
  static converter::Entry convert_element(const UnstructuredElement& element);
};

}  // namespace parser::unstructured
