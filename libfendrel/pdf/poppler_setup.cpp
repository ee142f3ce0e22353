#include "pdf/poppler_setup.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <Error.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Stream.h>
#include <XRef.h>

namespace libfendrel::pdf {
namespace {

// The PDF library reports every oddity of a file on its own; a damaged file
// shows up in our results and logs instead.
void quiet(ErrorCategory, Goffset, const char*) {}

void set_up_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(&quiet);
        // The first graphics state creates a colour profile shared by all
        // later ones, without a lock: create it here, before pages are read
        // on several threads.
        const PDFRectangle box(0, 0, 1, 1);
        const GfxState warm_up(72, 72, &box, 0, false);
    });
}

std::string load_error_text(int code) {
    switch (code) {
        case errOpenFile: return "cannot open the document";
        case errBadCatalog: return "the document catalog is damaged";
        case errDamaged: return "the document is damaged";
        case errEncrypted: return "the document is encrypted with a password";
        default: return "the document cannot be read (error " + std::to_string(code) + ")";
    }
}

// A node listed under two parents (or under itself) lets a few kilobytes claim a
// billion pages: the walk stops once it has made more visits, or keeps more listed
// nodes, than the file has objects, which no sound tree needs.
bool page_tree_within_objects(PDFDoc& doc) {
    XRef* xref = doc.getXRef();
    const int objects = xref->getNumObjects();
    std::vector<Object> pending;
    pending.push_back(xref->getCatalog().dictLookup("Pages"));
    int visits = 0;
    while (!pending.empty()) {
        const Object node = std::move(pending.back());
        pending.pop_back();
        if (++visits > objects) return false;
        if (!node.isDict()) continue;
        const Object kids = node.dictLookup("Kids");
        if (!kids.isArray()) continue;
        const int n = kids.arrayGetLength();
        if (visits + static_cast<int>(pending.size()) + n > objects) return false;
        for (int i = n - 1; i >= 0; --i) pending.push_back(kids.arrayGet(i));
    }
    return true;
}

}  // namespace

namespace {

// A document's output intent names the colour profile its pages are shown in: the reading
// library sets it up again for every page it reads, at more cost than reading the page's
// text (a PDF/A report spends most of its reading so), and text needs no colours.
void pass_over_output_intents(PDFDoc& doc) {
    XRef* xref = doc.getXRef();
    const Ref root{xref->getRootNum(), xref->getRootGen()};
    const Object catalog = xref->fetch(root);
    if (!catalog.isDict() || catalog.dictLookupNF("OutputIntents").isNull()) return;
    Dict* without = catalog.getDict()->copy(xref);
    without->remove("OutputIntents");
    const Object changed(without);
    xref->setModifiedObject(&changed, root);
}

}  // namespace

tl::expected<std::unique_ptr<PDFDoc>, std::string> load_document(Bytes bytes) {
    set_up_once();
    if (bytes.empty()) return tl::unexpected(std::string("the document is empty"));
    auto* stream = new MemStream(reinterpret_cast<const char*>(bytes.data()), 0, static_cast<Goffset>(bytes.size()),
                                 Object(objNull));
    auto doc = std::make_unique<PDFDoc>(stream, std::optional<GooString>{}, std::optional<GooString>(GooString("")));
    if (!doc->isOk()) return tl::unexpected(load_error_text(doc->getErrorCode()));
    if (!page_tree_within_objects(*doc))
        return tl::unexpected(std::string("the page tree lists more pages and page groups than the file has objects (") +
                              std::to_string(doc->getXRef()->getNumObjects()) + "): refused");
    pass_over_output_intents(*doc);
    return doc;
}

std::string document_producer(PDFDoc& doc) {
    const auto entry = doc.getDocInfoStringEntry("Producer");
    if (!entry) return {};
    const std::string& raw = entry->toStr();
    if (raw.size() < 2 || raw[0] != '\xFE' || raw[1] != '\xFF') return raw;
    std::string text;  // UTF-16BE after its byte order mark
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
        if (raw[i] == 0 && static_cast<unsigned char>(raw[i + 1]) < 0x80) text += raw[i + 1];
    }
    return text;
}

}  // namespace libfendrel::pdf
