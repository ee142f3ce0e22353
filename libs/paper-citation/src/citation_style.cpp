/*
 * Gives each citation style its display name; a value outside the enum falls back to "APA".
 */
#include "paper_citation/citation_mapper.hpp"

namespace paper_citation {

std::string_view to_string(CitationStyle style) {
  switch (style) {
    case CitationStyle::APA: return "APA";
    case CitationStyle::MLA: return "MLA";
    case CitationStyle::Chicago: return "Chicago";
    case CitationStyle::AMA: return "AMA";
  }
  return "APA";
}

}  // namespace paper_citation
