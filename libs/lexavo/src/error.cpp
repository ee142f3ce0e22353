/*
 * Renders an error as one line of text, a prefix chosen by its kind followed by its message.
 */
#include "lexavo/error.hpp"

namespace lexavo {

std::string DocProcError::display() const {
  switch (kind) {
    case Kind::AiServiceError: return "AI service error: " + message;
    case Kind::CitationLayerError: return "Citation layer error: " + message;
    case Kind::MapCitationError: return "Map citation to reference error: " + message;
    case Kind::DocTreeError: return "Doc tree error: " + message;
    case Kind::PdfObjectError: return "MuPDF error: " + message;
    case Kind::IoError: return "IO error: " + message;
    case Kind::DocParseError: return "Doc parse error: " + message;
  }
  // Reached only by a kind without a case above; the message then goes out without a prefix.
  return message;
}

}  // namespace lexavo
