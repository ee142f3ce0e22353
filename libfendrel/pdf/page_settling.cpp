/*
 * Walks the ranges in page order, charges their pages to one running budget and moves the records
 * into one list. A reading that fits what is left is taken as it stands; another is read again
 * through the callback. Once a page reports the document's budget spent, later pages of ranges
 * that have not failed give a placeholder each. Settled readings are emptied, so the ranges can be
 * settled only once.
 */
#include "pdf/page_settling.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "pdf/glyph_collector.hpp"

namespace libfendrel::pdf {
namespace {

constexpr std::string_view kSource = "org.lexavo.service.PdfParserService";

// What else a page that spent its document's budget leaves out: the pages after it.
std::string later_pages_left_out(int page, int last_page) {
    if (page == last_page) return "";
    // With 9 as the last page, page 7 gives "pages 8-9", page 8 gives "page 9" and page 9 nothing.
    if (page + 1 == last_page) return fmt::format(", and so is page {}", last_page);
    return fmt::format(", and so are pages {}-{}", page + 1, last_page);
}

// How many records the ranges' pages hold as read.
std::size_t records_read(const std::vector<RangeReadings>& ranges) {
    std::size_t count = 0;
    for (const auto& range : ranges) {
        if (!range.pages) continue;
        // An unread page counts as one, for its placeholder. The sum is only a size to reserve, as
        // a page read again may hold another number of records.
        for (const auto& reading : *range.pages) count += reading ? reading->records.size() : 1;
    }
    return count;
}

}  // namespace

Elements settle_pages(std::vector<RangeReadings>& ranges, DocumentBudget budget, const Settling& settling) {
    const auto log = logger(kSource);
    const int last_page = ranges.empty() ? 0 : ranges.back().last;
    Elements all;
    all.reserve(records_read(ranges));  // a record is large: moved once, not again as `all` grows
    bool spent = false;
    for (auto& range : ranges) {
        if (!range.pages) continue;
        const std::size_t range_start = all.size();
        // Held back until the whole range is settled, so a range that fails logs none of them.
        std::vector<std::string> warnings;
        for (int p = range.first; p <= range.last; ++p) {
            if (spent) {
                all.push_back(page_without_text(p));
                continue;
            }
            // The index counts from the range's first page: in a range from 5 to 8, page 7 is
            // entry 2.
            auto& reading = (*range.pages)[static_cast<std::size_t>(p - range.first)];
            if (!reading || !reads_within(*reading, budget)) {
                reading = settling.read_within(p, budget);
                if (!reading) {
                    // This destroys the vector that `reading` refers into, so the loop must end at
                    // once.
                    range.pages = tl::unexpected(fmt::format("page {} cannot be read", p));
                    break;
                }
            } else {
                // Only a reading kept as it stands is charged here; the callback got the budget by
                // reference.
                budget.content_left -= reading->content_spent;
                budget.glyphs_left -= reading->glyphs_drawn;
            }
            const auto page_fonts = static_cast<std::size_t>(p - 1);
            // The list may be shorter than the document; pages past its end have no font warnings.
            if (page_fonts < settling.fonts_left_out.size()) {
                for (const auto& bound : settling.fonts_left_out[page_fonts])
                    warnings.push_back(fmt::format(
                        "Page {} passed {}: a font file is left out, and text in its font may be missing", p, bound));
            }
            if (reading->states_unkept)
                warnings.push_back(fmt::format(
                    "Page {} saved more than {} nested graphics states: the states past them are not kept", p,
                    kMaxPageNesting));
            if (!reading->cut_short.empty())
                warnings.push_back(fmt::format("Page {} passed {}: its text ends there, the rest of the page is left out{}",
                                               p, reading->cut_short,
                                               reading->document_spent ? later_pages_left_out(p, last_page)
                                                                       : std::string()));
            // Takes effect from the next page on, across ranges too; this page's own records are
            // kept.
            spent = reading->document_spent;
            all.insert(all.end(), std::make_move_iterator(reading->records.begin()),
                       std::make_move_iterator(reading->records.end()));
            reading->records.clear();
        }
        if (!range.pages) {
            // Drops what the range's earlier pages added: if `all` held 40 records before the
            // range, it holds 40 again. The budget those pages used is not given back.
            all.resize(range_start);
            continue;
        }
        for (const auto& warning : warnings) log->warn("{}", warning);
    }
    return all;
}

}  // namespace libfendrel::pdf
