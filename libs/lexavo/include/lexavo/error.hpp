#pragma once
// The component's error: a kind and a message, displayed as a fixed prefix per kind
// followed by the message.

#include <cstdint>
#include <string>

namespace lexavo {

struct DocProcError {
  enum class Kind : std::uint8_t {
    AiServiceError,
    CitationLayerError,
    MapCitationError,
    DocTreeError,
    PdfObjectError,
    IoError,
    DocParseError,
  };
  Kind kind = Kind::DocParseError;
  std::string message;
  // The remote service's failure may pass on a later try (see `LexavoService::trigger`).
  bool may_pass = false;

  // "AI service error: ", "Citation layer error: ", "Map citation to reference error: ",
  // "Doc tree error: ", "MuPDF error: ", "IO error: ", "Doc parse error: " + message.
  std::string display() const;
};

}  // namespace lexavo
