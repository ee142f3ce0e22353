#pragma once
// An opened .docx package: the main document's body, the style definitions
// and the parts its relationships name. XML is read by element local names,
// so the namespace prefixes a producer chose do not matter; no DTD or
// external entity is ever resolved.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "docx/zip_package.hpp"

namespace libfendrel::docx {

// Local name of an element ("w:p" -> "p").
std::string_view local_name(const pugi::xml_node& node);
// First child element with this local name.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// Attribute by local name ("w:val" -> "val").
pugi::xml_attribute attr(const pugi::xml_node& node, std::string_view name);
// Follows a path of local names from node.
pugi::xml_node path(const pugi::xml_node& node, std::initializer_list<std::string_view> names);

class DocxDocument {
public:
    // Throws PackageError when the package or its main part cannot be read.
    explicit DocxDocument(std::span<const std::uint8_t> bytes);

    pugi::xml_node body() const { return body_; }
    bool has_styles() const { return static_cast<bool>(styles_root_); }
    pugi::xml_node style(const std::string& id) const;
    pugi::xml_node default_run_properties() const;
    // Bytes of the part a relationship of the main document names.
    std::optional<std::vector<std::uint8_t>> related_part(const std::string& relationship_id);

private:
    pugi::xml_document parse(const std::string& part_name);
    std::string main_part_name();

    ZipPackage package_;
    std::string main_dir_;
    pugi::xml_document document_;
    pugi::xml_document styles_;
    pugi::xml_node body_;
    pugi::xml_node styles_root_;
    std::map<std::string, std::string> relationships_;  // id -> part name
    std::map<std::string, pugi::xml_node> style_index_;
};

}  // namespace libfendrel::docx
