// Word 97-2003 documents: paragraphs in document order, one record per table,
// list numbers in front of list paragraphs.
#include <exception>
#include <stdexcept>

#include "dispatch/walkers.hpp"
#include "doc/doc_meta.hpp"
#include "doc/list_numbering.hpp"
#include "doc/utf16.hpp"
#include "doc/word97_document.hpp"
#include "log/log.hpp"

namespace libfendrel {
namespace {

constexpr std::int32_t kTableRowLimit = 1000;
constexpr const char* kLogSource = "org.lexavo.service.OfficeWordParserService";

// About one row per ten table paragraphs; stops counting once past the limit.
std::int32_t table_row_estimate(const doc::Word97Document& d) {
    std::int64_t count = 0;
    for (const doc::Paragraph& p : d.paragraphs()) {
        if (!p.pap.in_table) continue;
        // The estimate is 1 for no table paragraphs and 3 for 25; 9999 give 1000, the highest
        // value at which walk still writes table records.
        if (++count > 10 * kTableRowLimit) return kTableRowLimit + 1;
    }
    return static_cast<std::int32_t>(count / 10 + 1);
}

// The first paragraph of a table yields the record for the whole table, and new_table then holds
// back the rest until a body paragraph comes. An estimate over the limit leaves out the table
// records while body paragraphs are still written.
Elements walk(const doc::Word97Document& d, const FileUrlParam& request, spdlog::logger& log) {
    doc::ListManager lists(d);
    const std::int32_t rows = table_row_estimate(d);
    log.info("Structure analysis: {} rows detected", rows);

    Elements out;
    bool new_table = true;
    const auto& paras = d.paragraphs();
    for (std::size_t i = 0; i < paras.size(); ++i) {
        const doc::Paragraph& p = paras[i];
        if (p.pap.in_table) {
            if (!request.table) continue;
            if (new_table && rows <= kTableRowLimit) {
                try {
                    out.push_back(doc::table_record(d, doc::table_at(d, i)));
                } catch (const std::invalid_argument&) {}
            }
            // Set even when no record was made, so a refused table is not tried again at each of
            // its paragraphs.
            new_table = false;
            continue;
        }
        try {
            Element record = doc::paragraph_record(d, p);
            std::optional<std::u16string> number;
            try {
                // Called before the text is looked at, because the call advances the list's
                // counter: an empty list paragraph shows no number but still uses one up.
                number = lists.formatted_number(p);
            } catch (const doc::NotAListParagraph&) {}
            if (number && record.text && !record.text->empty()) {
                record.autoNumbering = true;
                record.text = doc::to_utf8(*number) + " " + *record.text;
            }
            out.push_back(std::move(record));
        } catch (const std::bad_alloc&) {
            // Running out of memory must end the walk; the handler below would otherwise log it
            // and go on, as it does for other errors in a single paragraph.
            throw;
        } catch (const std::exception& e) {
            log.error("Processing interrupted: {}", e.what());
        }
        new_table = true;
    }
    return out;
}

}  // namespace

WalkResult parse_doc_file(Bytes document, const std::string& /*doc_id*/, const FileUrlParam& request) {
    auto log = logger(kLogSource);
    Elements out;
    try {
        const doc::Word97Document d(doc::ByteView(document.data(), document.size()));
        out = walk(d, request, *log);
    } catch (const std::exception& e) {
        log->error("Operation failed: {}", e.what());
        return tl::unexpected(ParseFailure{std::string(e.what())});
    }
    // An empty result is a failure too, for instance when the document holds only tables and the
    // request does not ask for them.
    if (out.empty()) return tl::unexpected(ParseFailure{"No paragraph was found!"});
    log->info("Document analysis completed");
    return out;
}

}  // namespace libfendrel
