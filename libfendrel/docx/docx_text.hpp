#pragma once
// Runs and text of .docx paragraphs, tables and cells, read the way the
// document's text is laid out for a reader: runs inside links, simple fields,
// insertions, smart tags and inline content controls count; deleted runs and
// field instructions do not.

#include <string>
#include <vector>

#include <pugixml.hpp>

namespace libfendrel::docx {

std::vector<pugi::xml_node> paragraph_runs(const pugi::xml_node& paragraph);
std::string run_text(const pugi::xml_node& run);
std::string paragraph_text(const pugi::xml_node& paragraph);
std::vector<pugi::xml_node> cell_paragraphs(const pugi::xml_node& cell);
std::string cell_text(const pugi::xml_node& cell);
std::string table_text(const pugi::xml_node& table);
std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name);

}  // namespace libfendrel::docx
