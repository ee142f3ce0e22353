#include "pdf/pdf_parser.hpp"

#include <exception>
#include <future>

#include <Catalog.h>
#include <Page.h>
#include <fmt/format.h>

#include "log/log.hpp"
#include "pdf/document_budget.hpp"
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

using RangeResult = tl::expected<Elements, std::string>;

// The share of the document's content bound that a range of its pages may spend: as
// much as its pages are of the document's, so that what a page may read does not hang
// on which range finishes first.
std::size_t content_share(int pages, int page_count) {
    if (page_count <= 0) return kMaxDocumentContentBytes;
    return static_cast<std::size_t>(static_cast<unsigned long long>(kMaxDocumentContentBytes) *
                                    static_cast<unsigned>(pages) / static_cast<unsigned>(page_count));
}

RangeResult run_range(Bytes document, int first, int last, std::size_t share) {
    try {
        return parse_page_range(document, first, last, share);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
}

}  // namespace

tl::expected<PdfParse, ParseFailure> parse_pdf(Bytes document, const std::string& doc_id) {
    auto doc = load_document(document);
    if (!doc) return tl::unexpected(ParseFailure{doc.error()});
    PdfParse parse;
    parse.page_count = (*doc)->getNumPages();

    const auto log = logger(kSource);
    try {
        if (!declares_fonts(**doc)) log->warn("Resource metadata not found in document");
        doc->reset();  // each range reads a document of its own

        const auto sizes = page_ranges(parse.page_count);
        struct Range {
            int first, last;
            std::future<RangeResult> result;
        };
        std::vector<Range> ranges;
        WorkerPool pool(kWorkers, "total-common-%d");
        graal_isolatethread_t* const parse_of_caller = current_parse();
        int start = 1;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int first = start, last = start + sizes[i] - 1;
            const std::size_t share = content_share(sizes[i], parse.page_count);
            ranges.push_back(
                {first, last, pool.submit([document, first, last, share, parse_of_caller] {
                     const ParseScope scope(parse_of_caller);
                     return run_range(document, first, last, share);
                 })});
            log->debug("Worker {} initialized", i);
            start += sizes[i];
        }

        Elements all;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            auto& range = ranges[k];
            auto records = range.result.get();
            if (records) {
                all.insert(all.end(), std::make_move_iterator(records->begin()),
                           std::make_move_iterator(records->end()));
            } else {
                log_failure(*log, spdlog::level::err,
                            fmt::format("Operation execution failed: pages {}-{} of document {} left out", range.first,
                                        range.last, doc_id),
                            "PageRangeFailure: " + records.error());
                // The pages left out must not make the rest look like a
                // document that lost pages: judge it by what was read.
                parse.page_count -= range.last - range.first + 1;
            }
            log->info("Progress: {} of {} operations completed", k + 1, ranges.size());
        }
        parse.elements = std::move(all);
    } catch (const std::exception& e) {
        log_failure(*log, spdlog::level::err, "Document processing error", std::string("InternalFailure: ") + e.what());
        parse.elements.reset();
    }
    return parse;
}

}  // namespace libfendrel::pdf
