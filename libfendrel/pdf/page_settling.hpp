#pragma once
// The document's budgets shared out among its pages in page order, after its ranges of
// pages were read side by side each under the pages' own bounds: what a page may read
// hangs on the pages before it, never on which range finished first.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "dispatch/walkers.hpp"
#include "pdf/page_task.hpp"

namespace libfendrel::pdf {

struct RangeReadings {
    int first = 0, last = 0;
    // Its pages in order, each read under its own bounds or left unread; the range's
    // failure when one of its pages cannot be read.
    tl::expected<std::vector<std::optional<PageReading>>, std::string> pages;
};

// What the settling needs beyond the ranges: each page's font files left out by the
// weighing (the bound each passed, by page), and a reading of one page within a budget
// for a page whose reading the document's budget binds (nothing when it cannot be read).
struct Settling {
    std::vector<std::vector<std::string>> fonts_left_out;
    std::function<std::optional<PageReading>(int page, DocumentBudget& budget)> read_within;
};

// The records of all pages in order, within `budget` (as the weighing left it), logging
// each page's warnings. A range that failed, before or when one of its pages is read
// again, is left out as a whole, its `pages` holding the failure.
Elements settle_pages(std::vector<RangeReadings>& ranges, DocumentBudget budget, const Settling& settling);

}  // namespace libfendrel::pdf
