#pragma once
// The font files a page may use, weighed before the page is read: the reading library
// loads each font's embedded file whole, as often as a page names the font, and a few
// kilobytes of a file can inflate to gigabytes of one.

#include <string>
#include <vector>

#include <PDFDoc.h>
#include <Page.h>

#include "pdf/document_budget.hpp"

namespace libfendrel::pdf {

// Weighs each font file and character map the page's resources can reach (through its
// forms, patterns and Type 3 fonts too) that this reading has not weighed yet. One that
// inflates past kMaxFontFileBytes, or past what the document's font budget has left, is
// left out: it reads as empty from then on, so its font is used without it. Returns the
// bound each one left out passed, as a warning names it.
std::vector<std::string> leave_out_swollen_fonts(PDFDoc& doc, Page& page, DocumentBudget& budget);

// Leaves out, in another document over the same bytes, each font file that `budget`'s
// weighing left out, and gives each kept one the bytes the weighing kept, so that it is
// not inflated again: the weighing is done once for all readings of the document, which
// `budget` must outlive. The colour profiles the weighing met are left out too: the
// reading library builds a colour transform of each for every page that sets its colour
// space, at more cost than reading a page's text, and text needs no colours (a colour
// space without its profile keeps its components and its alternate).
void leave_out_weighed(PDFDoc& doc, const DocumentBudget& budget);

}  // namespace libfendrel::pdf
