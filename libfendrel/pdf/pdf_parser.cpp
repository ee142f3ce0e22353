#include "pdf/pdf_parser.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <Catalog.h>
#include <Page.h>
#include <fmt/format.h>

#include "log/log.hpp"
#include "pdf/bounded_fonts.hpp"
#include "pdf/document_budget.hpp"
#include "pdf/page_settling.hpp"
#include "pdf/page_task.hpp"
#include "pdf/poppler_setup.hpp"
#include "pdf/worker_pool.hpp"

namespace libfendrel::pdf {
namespace {

constexpr std::string_view kSource = "org.lexavo.service.PdfParserService";
constexpr int kWorkers = 4;

bool names_a_font(const Object& resources) {
    if (!resources.isDict()) return false;
    const Object fonts = resources.dictLookup("Font");
    return fonts.isDict() && fonts.dictGetLength() > 0;
}

bool form_declares_font(const Object& resources) {
    const Object xobjects = resources.dictLookup("XObject");
    if (!xobjects.isDict()) return false;
    for (int i = 0; i < xobjects.dictGetLength(); ++i) {
        const Object xobject = xobjects.dictGetVal(i);
        if (!xobject.isStream()) continue;
        Dict* dict = xobject.streamGetDict();
        if (dict == nullptr || !dict->lookup("Subtype").isName("Form")) continue;
        if (names_a_font(dict->lookup("Resources"))) return true;
    }
    return false;
}

// Only a hint in the log: a document whose pages name no font at all
// usually holds scanned images.
bool declares_fonts(PDFDoc& doc) {
    for (int p = 1; p <= doc.getNumPages(); ++p) {
        Page* page = doc.getPage(p);
        if (page == nullptr) continue;
        Object* resources = page->getResourceDictObject();
        if (resources == nullptr || !resources->isDict()) continue;
        if (names_a_font(*resources) || form_declares_font(*resources)) return true;
    }
    return false;
}

// Weighs the font files of every page in page order, once for the document; the bound
// each one left out passed, by page.
std::vector<std::vector<std::string>> weigh_fonts(PDFDoc& doc, DocumentBudget& budget) {
    std::vector<std::vector<std::string>> left_out(static_cast<std::size_t>(std::max(doc.getNumPages(), 0)));
    for (int p = 1; p <= doc.getNumPages(); ++p) {
        if (Page* page = doc.getPage(p)) left_out[static_cast<std::size_t>(p - 1)] = leave_out_swollen_fonts(doc, *page, budget);
    }
    return left_out;
}

using RangeResult = tl::expected<std::vector<std::optional<PageReading>>, std::string>;

// `opened` is a document over `document` no other range reads, or null for one of the
// range's own.
RangeResult run_range(Bytes document, std::unique_ptr<PDFDoc> opened, int first, int last,
                      const DocumentBudget& weighed, FontCache& fonts, RangesSpent& spent) {
    try {
        if (!opened) {
            auto doc = load_document(document);
            if (!doc) return tl::unexpected(doc.error());
            opened = std::move(*doc);
        }
        return read_page_range(*opened, first, last, weighed, fonts, spent);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
}

// A page read again within what the document has left, on a document opened when first
// needed.
class LateReader {
public:
    LateReader(Bytes document, const DocumentBudget& weighed, FontCache& fonts)
        : document_(document), weighed_(weighed), fonts_(fonts) {}

    std::optional<PageReading> read(int page, DocumentBudget& budget) {
        try {
            if (!doc_) {
                auto doc = load_document(document_);
                if (!doc) return std::nullopt;
                doc_ = std::move(*doc);
                leave_out_weighed(*doc_, weighed_);
                written_order_ = document_draws_in_written_order(*doc_);
            }
            return read_page(*doc_, page, fonts_, budget, written_order_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    Bytes document_;
    const DocumentBudget& weighed_;
    FontCache& fonts_;
    std::unique_ptr<PDFDoc> doc_;
    bool written_order_ = false;
};

}  // namespace

tl::expected<PdfParse, ParseFailure> parse_pdf(Bytes document, const std::string& doc_id) {
    auto doc = load_document(document);
    if (!doc) return tl::unexpected(ParseFailure{doc.error()});
    PdfParse parse;
    parse.page_count = (*doc)->getNumPages();

    const auto log = logger(kSource);
    try {
        if (!declares_fonts(**doc)) log->warn("Resource metadata not found in document");
        DocumentBudget weighed;
        Settling settling;
        settling.fonts_left_out = weigh_fonts(**doc, weighed);
        // Each range reads a document of its own; the first one reads this one, already
        // opened (a damaged file's cross-reference table is rebuilt at every opening).
        std::unique_ptr<PDFDoc> opened = std::move(*doc);

        const auto sizes = page_ranges(parse.page_count);
        FontCache fonts;
        RangesSpent spent;
        std::vector<RangeReadings> ranges;
        {
            std::vector<std::future<RangeResult>> results;
            WorkerPool pool(kWorkers, "total-common-%d");
            graal_isolatethread_t* const parse_of_caller = current_parse();
            int start = 1;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const int first = start, last = start + sizes[i] - 1;
                ranges.push_back({first, last, {}});
                results.push_back(pool.submit([document, first, last, &weighed, &fonts, &spent, parse_of_caller,
                                               own = std::move(opened)]() mutable {
                    const ParseScope scope(parse_of_caller);
                    return run_range(document, std::move(own), first, last, weighed, fonts, spent);
                }));
                log->debug("Worker {} initialized", i);
                start += sizes[i];
            }
            for (std::size_t k = 0; k < results.size(); ++k) {
                ranges[k].pages = results[k].get();
                log->info("Progress: {} of {} operations completed", k + 1, ranges.size());
            }
        }

        LateReader late(document, weighed, fonts);
        settling.read_within = [&late](int page, DocumentBudget& budget) { return late.read(page, budget); };
        Elements all = settle_pages(ranges, weighed, settling);
        for (const auto& range : ranges) {
            if (range.pages) continue;
            log_failure(*log, spdlog::level::err,
                        fmt::format("Operation execution failed: pages {}-{} of document {} left out", range.first,
                                    range.last, doc_id),
                        "PageRangeFailure: " + range.pages.error());
            // The pages left out must not make the rest look like a
            // document that lost pages: judge it by what was read.
            parse.page_count -= range.last - range.first + 1;
        }
        parse.elements = std::move(all);
    } catch (const std::exception& e) {
        log_failure(*log, spdlog::level::err, "Document processing error", std::string("InternalFailure: ") + e.what());
        parse.elements.reset();
    }
    return parse;
}

}  // namespace libfendrel::pdf
