#pragma once
// Classification of document files by the subtype of their media type ("pdf", "msword").
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"

namespace seaorm_db::protocol::knowledge_documents {

// Subtype of the registered media type of the file name's extension; "octet-stream" when none.
std::string subtype_of(const std::filesystem::path& file);

bool is_image(const std::string& subtype);
bool is_text(const std::string& subtype);
bool is_markdown(const std::string& subtype);
bool is_csv(const std::string& subtype);
bool need_convert(const std::string& subtype);
// A workbook the spreadsheet reader takes as it is (no conversion, no outside service):
// that reader bounds what it inflates on its own.
bool is_read_as_workbook(const std::string& subtype);
bool is_supported_file(const std::filesystem::path& file);

// What a refused file is told: the kinds of files that are read.
inline constexpr std::string_view kNotReadText =
    "this kind of file is not read; the kinds read are PDF, Word (.docx, .doc), PowerPoint (.pptx, .ppt), Excel "
    "(.xlsx), CSV, text (.txt), Markdown (.md) and images (.png, .jpg, .gif, .bmp, .tiff)";

// The stored document type; error "Invalid document type: <subtype>: " + kNotReadText.
tl::expected<entities::DocumentType, std::string> document_type(const std::string& subtype);

}  // namespace seaorm_db::protocol::knowledge_documents
