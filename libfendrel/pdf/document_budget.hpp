#pragma once
// What one reading of a document may cost in all, beyond what each of its pages may
// (see glyph_collector.hpp): a small file can draw the same costly content on every
// page, or embed a font that inflates to gigabytes.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace libfendrel::pdf {

// Inflated content of all pages, forms drawn included: eight pages at their own bound.
// Real documents stay far below it (a page of a paper reads some tens of kilobytes).
inline constexpr std::size_t kMaxDocumentContentBytes = 256u << 20;
// One font file or character map as inflated: the largest fonts embedded whole (a
// full CJK font) take some twenty megabytes.
inline constexpr std::size_t kMaxFontFileBytes = 32u << 20;
// All font files and maps one reading inflates.
inline constexpr std::size_t kMaxDocumentFontBytes = 128u << 20;
// Glyphs of all pages: fifty pages at their own bound. A thousand pages of dense print
// draw some five million.
inline constexpr std::size_t kMaxDocumentGlyphs = 10'000'000;

using ObjectId = std::pair<int, int>;  // object number and generation

// What the programs of composite fonts may inflate in all, spent as the reading opens
// them: the weighing passes them over, since the reading opens one only where a glyph
// needs it (see EmbeddedProgram), and most documents never do.
using ProgramBudget = std::atomic<std::size_t>;

// Spent by the pages of one reading of the document in page order.
struct DocumentBudget {
    // Inflated content bytes still to read.
    std::size_t content_left = kMaxDocumentContentBytes;
    // Glyphs still to draw.
    std::size_t glyphs_left = kMaxDocumentGlyphs;
    // Inflated font bytes still to read.
    std::size_t font_bytes_left = kMaxDocumentFontBytes;
    // Font streams already weighed, and whether each was kept.
    std::map<ObjectId, bool> font_streams;
    // The bytes of kept font streams, as weighed: other readings of the document read
    // them from here instead of inflating them again.
    std::map<ObjectId, std::shared_ptr<const std::vector<char>>> weighed_bytes;
    // Fonts, forms and patterns whose resources were already looked through.
    std::set<ObjectId> resources_seen;
    // The colour profiles of ICC-based colour spaces the pages use (see bounded_fonts.hpp).
    std::set<ObjectId> colour_profiles;
};

}  // namespace libfendrel::pdf
