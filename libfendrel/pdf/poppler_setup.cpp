#include "pdf/poppler_setup.hpp"

#include <mutex>

#include <Error.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Stream.h>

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

}  // namespace

tl::expected<std::unique_ptr<PDFDoc>, std::string> load_document(Bytes bytes) {
    set_up_once();
    if (bytes.empty()) return tl::unexpected(std::string("the document is empty"));
    auto* stream = new MemStream(reinterpret_cast<const char*>(bytes.data()), 0, static_cast<Goffset>(bytes.size()),
                                 Object(objNull));
    auto doc = std::make_unique<PDFDoc>(stream, std::optional<GooString>{}, std::optional<GooString>(GooString("")));
    if (!doc->isOk()) return tl::unexpected(load_error_text(doc->getErrorCode()));
    return doc;
}

}  // namespace libfendrel::pdf
