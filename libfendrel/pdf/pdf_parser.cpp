#include "pdf/pdf_parser.hpp"

namespace libfendrel::pdf {

tl::expected<PdfParse, ParseFailure> parse_pdf(Bytes, const FileUrlParam&) {
    return tl::unexpected(ParseFailure{"PDF reading is not built yet"});
}

}  // namespace libfendrel::pdf
