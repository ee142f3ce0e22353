#pragma once
// The converted copy of an uploaded office file, text or image: converted in a folder of
// the call's own, so that concurrent conversions of the same file never meet on the
// converter's paths, and the first whole result becomes the shared copy.
#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "single.hpp"
#include "utils/convert_to.hpp"

namespace server::routers::knowledge_documents::upload::single {

struct ConversionFailure {
  std::string summary;   // what the caller may be told
  std::error_code cause;  // set when the upload's bytes could not be written
  std::string detail;     // the converter's own account, for the log only
  utils::convert_to::Fault fault = utils::convert_to::Fault::Program;
};

// Converts `bytes`, named `name`, to PDF (or XLSX) and links the result to `target`,
// whose folder exists, unless a copy is there already. True when this call made `target`.
// Blocking.
// `text`: the bytes decoded, for a text (utils::convert_to::LibreOffice::convert_copy).
tl::expected<bool, ConversionFailure> convert_copy(const std::string& bytes, const std::filesystem::path& name,
                                                   const std::filesystem::path& target, bool xlsx,
                                                   const utils::charset::DecodedText* text);

// What the upload answers for a conversion that made no copy, by whose fault it is
// (server::fault_status: a file's 400, a setting's 424 naming it, the converter's end 503,
// a time-out 504, the program's own 500). The converter's own account goes to the log only.
RoadStop conversion_stop(const ConversionFailure& failure);

}  // namespace server::routers::knowledge_documents::upload::single
