#pragma once
// Result records of .docx body paragraphs, pictures and tables, read from each
// element's own direct formatting.

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "docx/docx_document.hpp"
#include "model/records.hpp"

namespace libfendrel::docx {

Element paragraph_meta(const DocxDocument& doc, const pugi::xml_node& paragraph, const FileUrlParam& request);
Element picture_meta(const std::vector<std::uint8_t>& picture);
Element table_meta(const pugi::xml_node& table);

// Whole points of a run's own size (w:sz / 2), -1 when unset.
int run_font_size(const pugi::xml_node& run);
// Half-point size a style's own run properties give, if any.
std::optional<float> style_font_size(const DocxDocument& doc, const std::string& style_id);

std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace libfendrel::docx
