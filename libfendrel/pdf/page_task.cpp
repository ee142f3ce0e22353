#include "pdf/page_task.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "pdf/bounded_fonts.hpp"
#include "pdf/glyph_collector.hpp"
#include "pdf/glyph_filter.hpp"
#include "pdf/line_order.hpp"
#include "pdf/poppler_setup.hpp"
#include "pdf/text_stripper.hpp"
#include "pdf/visual_lines.hpp"

namespace libfendrel::pdf {
namespace {

constexpr int kConcurrency = 4;

}  // namespace

void correct_rotation(Element& e, int page_rotation) {
    auto& p = *e.pdf();
    const float angle = p.rotation - static_cast<float>(page_rotation);
    if (!p.x0 || !p.y0 || !p.x1 || !p.y1 || !p.pageWidth || !p.pageHeight) return;
    const float w = *p.pageWidth, h = *p.pageHeight;
    const float x0 = *p.x0, y0 = *p.y0, x1 = *p.x1, y1 = *p.y1;
    // The box is measured along the text (x with the writing, y down from the text's top
    // edge of the page): turned back by the angle, about the page's corners. Text turned
    // upside down or set downwards lies where it is drawn, not mirrored about the middle.
    if (angle == 90 || angle == -270) {
        p.x0 = y0, p.x1 = y1, p.y0 = h - x1, p.y1 = h - x0;
    } else if (angle == 180 || angle == -180) {
        p.x0 = w - x1, p.x1 = w - x0, p.y0 = h - y1, p.y1 = h - y0;
    } else if (angle == 270 || angle == -90) {
        p.x0 = w - y1, p.x1 = w - y0, p.y0 = x0, p.y1 = x1;
    }
}

namespace {

// Whether the span from `low` to `high` reaches further than `margin` past 0 or
// `limit`; NaN never does.
bool overshoots(std::optional<float> low, std::optional<float> high, float limit, float margin) {
    return low.value_or(0) < -margin || high.value_or(0) > limit + margin;
}

// Whether the span misses 0 to `limit` altogether; NaN never does.
bool misses(std::optional<float> low, std::optional<float> high, float limit) {
    return high.value_or(0) < 0 || low.value_or(0) > limit;
}

void clamp_to(std::optional<float>& v, float limit) {
    if (v && *v == *v) v = std::clamp(*v, 0.0f, limit);
}

}  // namespace

bool fit_to_page(Element& e) {
    auto& p = *e.pdf();
    const float w = p.pageWidth.value_or(0), h = p.pageHeight.value_or(0);
    // A glyph on the page reaches past its edge by less than its em; a box that goes
    // further is not text on the page (a bitmap font's boxes far wider than its glyphs).
    const float em = std::max(e.fontSize.value_or(0), 0.0f);
    if (misses(p.x0, p.x1, w) || misses(p.y0, p.y1, h) || overshoots(p.x0, p.x1, w, em) ||
        overshoots(p.y0, p.y1, h, em))
        return false;
    clamp_to(p.x0, w), clamp_to(p.x1, w), clamp_to(p.y0, h), clamp_to(p.y1, h);
    return true;
}

std::vector<int> page_ranges(int page_count) {
    if (page_count < 3) return {page_count};
    const int q = page_count / kConcurrency, r = page_count % kConcurrency;
    std::vector<int> sizes(static_cast<std::size_t>(r), q + 1);
    if (q >= 1) sizes.insert(sizes.end(), static_cast<std::size_t>(kConcurrency - r), q);
    return sizes;
}

namespace {

// Whether `next` is a raised or lowered script of the line that starts with `first` and
// so far ends at `right`, set after it by less than a word space (a quarter of an em): a
// smaller word whose baseline lies within scripts' reach of the line's ("q" and its "vol",
// "w" and its stacked "(i)" and "s").
bool script_of_line(const Element& first, float right, const Element& next) {
    if (!first.fontSize || !next.fontSize || !(*first.fontSize > 0)) return false;
    const float size = *first.fontSize, ratio = *next.fontSize / size;
    const float shift = next.pdf()->y1.value_or(0) - first.pdf()->y1.value_or(0);
    const float x0 = next.pdf()->x0.value_or(0);
    return ratio >= 0.5f && ratio < 0.9f && shift > -0.75f * size && shift < 0.4f * size &&
           x0 - right < 0.25f * size && x0 >= first.pdf()->x0.value_or(0);
}

// Whether `next` stands close enough after the line that starts with `first`
// and so far ends at `right` to be its next word. Where the line or the word
// holds right-to-left letters, its numbers and signs come in another font, whose
// glyphs reach another height: on one baseline they are words of that line.
bool continues_line(const Element& first, float right, const Element& next, int gap_limit, bool right_to_left) {
    const PdfFields &f = *first.pdf(), &n = *next.pdf();
    const float dy0 = std::fabs(n.y0.value_or(0) - f.y0.value_or(0));
    const float dy1 = std::fabs(n.y1.value_or(0) - f.y1.value_or(0));
    const float dx = std::fabs(n.x0.value_or(0) - right);
    return (dy1 < 1.0f && (dx < 5.0f || ((dy0 < 1.0f || right_to_left) && dx < static_cast<float>(gap_limit)))) ||
           script_of_line(first, right, next);
}

std::string_view text_of(const Element& e) { return e.text ? std::string_view(*e.text) : std::string_view("null"); }

// Whether the word's first strong letter runs right to left.
bool reads_right_to_left(const Element& e) {
    const std::string_view text = text_of(e);
    return may_read_right_to_left(text) && main_direction({text}) == Direction::right_to_left;
}

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Whether `mark` is a mark raised in a smaller size right after `word` (a footnote's
// "1" after "by", an ordinal's "st"): its baseline inside the word's height, above its
// baseline, and less than a word space (a quarter of an em) between them. Right-to-left
// lines, whose marks stand left of their words, are left as they are.
bool raised_mark_after(const Element& word, const Element& mark) {
    if (!word.text || !mark.text || !word.fontSize || !mark.fontSize || !word.pdf() || !mark.pdf() ||
        characters(*mark.text) > 3)
        return false;
    if (may_read_right_to_left(*word.text) || may_read_right_to_left(*mark.text)) return false;
    const float size = *word.fontSize;
    if (!(*mark.fontSize < 0.85f * size)) return false;
    const auto &w = *word.pdf(), &m = *mark.pdf();
    const float baseline = m.y1.value_or(0), gap = m.x0.value_or(0) - w.x1.value_or(0);
    return baseline < w.y1.value_or(0) - 0.1f * size && baseline > w.y0.value_or(0) && gap > -0.1f * size &&
           gap < 0.25f * size;
}

// Such a mark stands on a baseline of its own, so the line would read it as a word of its
// own: it joins the word it belongs to.
void attach_raised_marks(Elements& records) {
    std::size_t kept = 0;  // records are moved only once a mark joined the one before
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (kept > 0 && raised_mark_after(records[kept - 1], records[i])) {
            Element& word = records[kept - 1];
            *word.text += *records[i].text;
            word.pdf()->x1 = std::max(word.pdf()->x1.value_or(0), records[i].pdf()->x1.value_or(0));
            continue;
        }
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

}  // namespace

void join_line_words(Elements& records, int gap_limit, const DrawnDirections& drawn) {
    if (records.size() < 2) return;
    attach_raised_marks(records);
    // The page's own direction orders the lines that hold both; it is read
    // only when such a line turns up.
    std::optional<Direction> page_direction;
    const auto paragraph_direction = [&] {
        if (!page_direction) {
            std::vector<std::string_view> texts;
            texts.reserve(records.size());
            for (const auto& r : records) texts.push_back(text_of(r));
            page_direction = main_direction(texts).value_or(Direction::left_to_right);
        }
        return *page_direction;
    };
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // [first, end) of each line
    for (std::size_t first = 0, end = 0; first < records.size(); first = end) {
        float right = records[first].pdf()->x1.value_or(0);
        bool right_to_left = reads_right_to_left(records[first]);
        for (end = first + 1; end < records.size(); ++end) {
            const bool word_right_to_left = reads_right_to_left(records[end]);
            if (!continues_line(records[first], right, records[end], gap_limit, right_to_left || word_right_to_left))
                break;
            right = std::max(right, records[end].pdf()->x1.value_or(0));
            right_to_left = right_to_left || word_right_to_left;
        }
        lines.emplace_back(first, end);
    }
    std::vector<std::string_view> words;
    for (const auto& [first, end] : lines) {
        if (end - first < 2) continue;
        words.clear();
        for (std::size_t k = first; k < end; ++k) words.push_back(text_of(records[k]));
        // Most lines hold no right-to-left letter and read as they stand.
        std::string text;
        if (may_read_right_to_left(words)) {
            const float baseline = records[first].pdf()->y1.value_or(0);
            const auto on_line = [&](const std::vector<float>& baselines) {
                return std::any_of(baselines.begin(), baselines.end(),
                                   [&](float y) { return std::fabs(y - baseline) < 1.0f; });
            };
            const Direction direction = on_line(drawn.right_to_left)   ? Direction::right_to_left
                                        : on_line(drawn.left_to_right) ? Direction::left_to_right
                                                                       : set_direction(words, paragraph_direction());
            text = line_text(words, direction);
        } else {
            for (std::size_t k = 0; k < words.size(); ++k) text.append(k ? " " : "").append(words[k]);
        }
        records[first].text = std::move(text);
        // The line reaches as far as its furthest word, and never ends before it starts.
        float reach = records[first].pdf()->x1.value_or(0);
        for (std::size_t k = first + 1; k < end; ++k) reach = std::max(reach, records[k].pdf()->x1.value_or(0));
        records[first].pdf()->x1 = reach;
    }
    // A list of their own, no longer than the lines: the words' list has room for every
    // word, and a document's pages are kept until all of them are read.
    Elements out;
    out.reserve(lines.size());
    for (const auto& [first, end] : lines) out.push_back(std::move(records[first]));
    records = std::move(out);
}

Element page_without_text(int page) {
    Element record = page_placeholder();
    record.type = "paragraph";
    record.pageNo = page - 1;
    return record;
}

namespace {

Elements page_records(PDFDoc& doc, int p, PageGlyphs& page, bool written_order) {
    auto groups = filter_glyphs(std::move(page.glyphs), page.beads);
    DrawnDirections drawn;
    for (auto& group : groups) {
        auto lines = drawn_directions(group, written_order);
        drawn.right_to_left.insert(drawn.right_to_left.end(), lines.right_to_left.begin(), lines.right_to_left.end());
        drawn.left_to_right.insert(drawn.left_to_right.end(), lines.left_to_right.begin(), lines.left_to_right.end());
        order_lines_along_baseline(group);
    }
    Elements records = word_records(layout_words(groups, page.width, page.height), page.rotation);
    for (auto& group : groups) glyph_room().give(std::move(group));
    for (auto& r : records) r.pageNo = p - 1;
    if (records.size() == 1 && records.front().type == "page_placeholder") return {page_without_text(p)};
    const auto media = doc.getPage(p)->getMediaBox();
    const int gap_limit = static_cast<int>(media->x2 - media->x1) / 20;
    join_line_words(records, gap_limit, drawn);
    std::size_t kept = 0;  // in place: most records lie on their page and stay where they are
    for (std::size_t i = 0; i < records.size(); ++i) {
        correct_rotation(records[i], page.rotation);
        if (!fit_to_page(records[i])) continue;
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
    return records;
}

}  // namespace

bool document_draws_in_written_order(PDFDoc& doc) { return draws_in_written_order(document_producer(doc)); }

std::optional<PageReading> read_page(PDFDoc& doc, int p, FontCache& fonts, DocumentBudget& budget,
                                     bool written_order) {
    auto page = collect_glyphs(doc, p, fonts, budget);
    if (!page) return std::nullopt;
    PageReading reading;
    reading.content_spent = page->content_spent;
    reading.glyphs_drawn = page->glyphs_drawn;
    reading.content_cut = page->content_cut;
    reading.cut_short = page->cut_short;
    reading.document_spent = page->document_spent;
    reading.states_unkept = page->states_unkept;
    reading.records = page_records(doc, p, *page, written_order);
    return reading;
}

bool reads_within(const PageReading& reading, const DocumentBudget& budget) {
    const bool content = budget.content_left >= kMaxPageContentBytes ||
                         (reading.content_spent < budget.content_left && !reading.content_cut);
    return content && reading.glyphs_drawn < budget.glyphs_left && !reading.document_spent;
}

tl::expected<std::vector<std::optional<PageReading>>, std::string> read_page_range(
    PDFDoc& doc, int first_page, int last_page, const DocumentBudget& weighed, FontCache& fonts,
    RangesSpent& spent) {
    std::vector<std::optional<PageReading>> pages;
    if (last_page < first_page) return pages;
    leave_out_weighed(doc, weighed);
    const bool written_order = document_draws_in_written_order(doc);
    DocumentBudget budget = weighed;
    for (int p = first_page; p <= last_page; ++p) {
        if (spent.content.load() >= kMaxDocumentContentBytes || spent.glyphs.load() >= kMaxDocumentGlyphs) {
            pages.emplace_back();
            continue;
        }
        budget.content_left = kMaxDocumentContentBytes;
        budget.glyphs_left = kMaxDocumentGlyphs;
        auto reading = read_page(doc, p, fonts, budget, written_order);
        if (!reading) return tl::unexpected(fmt::format("page {} cannot be read", p));
        spent.content += reading->content_spent;
        spent.glyphs += reading->glyphs_drawn;
        pages.push_back(std::move(reading));
    }
    return pages;
}

}  // namespace libfendrel::pdf
