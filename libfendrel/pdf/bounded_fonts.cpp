#include "pdf/bounded_fonts.hpp"

#include <algorithm>
#include <initializer_list>

#include <Dict.h>
#include <Object.h>
#include <Stream.h>
#include <XRef.h>
#include <fmt/format.h>

#include "pdf/stream_reading.hpp"

namespace libfendrel::pdf {
namespace {

// Forms inside forms inside fonts: deeper than any real document nests its resources.
constexpr int kMaxResourceDepth = 32;

// A font stream weighed no larger than this keeps its bytes for the document's other
// readings: most font files, and every map, take some kilobytes.
constexpr std::size_t kKeptFontBytes = 4u << 20;

// From now on the stream `ref` reads as empty, with its own dictionary.
void leave_out(XRef* xref, Ref ref, const Object& stream) {
    static const char kNothing[1] = {};
    const Object empty(static_cast<Stream*>(new MemStream(kNothing, 0, 0, Object(stream.streamGetDict()->copy(xref)))));
    xref->setModifiedObject(&empty, ref);
}

class FontWeighing {
public:
    FontWeighing(XRef* xref, DocumentBudget& budget) : xref_(xref), budget_(budget) {}

    void resources(const Object& dict, int depth) {
        if (!dict.isDict() || depth > kMaxResourceDepth) return;
        each_entry(dict.dictLookup("Font"), [&](const Object& font) { this->font(font, depth); });
        each_entry(dict.dictLookup("ColorSpace"), [&](const Object& space) { colour_space(space, 0); });
        each_entry(dict.dictLookup("Shading"), [&](const Object& shading) { shading_space(shading); });
        for (const char* kind : {"XObject", "Pattern"}) {
            each_entry(dict.dictLookup(kind), [&](const Object& item) {
                Dict* d = item.isStream() ? item.streamGetDict() : item.isDict() ? item.getDict() : nullptr;
                if (d == nullptr) return;
                colour_space(d->lookup("ColorSpace"), 0);  // an image's, a group's
                shading_space(d->lookup("Shading"));        // a shading pattern's
                if (item.isStream()) resources(d->lookup("Resources"), depth + 1);
            });
        }
    }

    std::vector<std::string> left_out() && { return std::move(left_out_); }

private:
    // Each value of the dictionary `entries`, fetched; one reached by a reference this
    // reading met before is passed over.
    template <class Visit>
    void each_entry(const Object& entries, Visit&& visit) {
        if (!entries.isDict()) return;
        for (int i = 0; i < entries.dictGetLength(); ++i) {
            const Object& value = entries.dictGetValNF(i);
            if (value.isRef() && !budget_.resources_seen.insert({value.getRefNum(), value.getRefGen()}).second) continue;
            visit(entries.dictGetVal(i));
        }
    }

    void font(const Object& dict, int depth) {
        if (!dict.isDict()) return;
        for (const char* key : {"ToUnicode", "Encoding"}) weigh(dict.dictLookupNF(key));
        descriptor(dict.dictLookup("FontDescriptor"));
        const Object descendants = dict.dictLookup("DescendantFonts");
        for (int i = 0; descendants.isArray() && i < descendants.arrayGetLength(); ++i) {
            const Object descendant = descendants.arrayGet(i);
            if (!descendant.isDict()) continue;
            weigh(descendant.dictLookupNF("CIDToGIDMap"));
        }
        if (dict.dictLookup("Subtype").isName("Type3")) resources(dict.dictLookup("Resources"), depth + 1);
    }

    void descriptor(const Object& dict) {
        if (!dict.isDict()) return;
        for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) weigh(dict.dictLookupNF(key));
    }

    void shading_space(const Object& shading) {
        if (Dict* d = shading.isStream() ? shading.streamGetDict() : shading.isDict() ? shading.getDict() : nullptr)
            colour_space(d->lookup("ColorSpace"), 0);
    }

    // An ICC-based space's profile, also as the base of an indexed, separation or
    // n-colour space; only a profile whose dictionary gives its components.
    void colour_space(const Object& space, int depth) {
        if (!space.isArray() || space.arrayGetLength() < 2 || depth > 2) return;
        if (space.arrayGet(0).isName("ICCBased")) {
            const Object& profile = space.arrayGetNF(1);
            if (!profile.isRef()) return;
            const Object stream = xref_->fetch(profile.getRef());
            if (!stream.isStream() || !stream.streamGetDict()->lookup("N").isInt()) return;
            budget_.colour_profiles.insert({profile.getRefNum(), profile.getRefGen()});
            return;
        }
        for (int i = 1; i < space.arrayGetLength(); ++i) colour_space(space.arrayGet(i), depth + 1);
    }

    // A stream is always reached by a reference; anything else names no data.
    void weigh(const Object& reference) {
        if (!reference.isRef()) return;
        const Ref ref = reference.getRef();
        if (budget_.font_streams.count({ref.num, ref.gen})) return;
        Object stream = xref_->fetch(ref);
        bool kept = true;
        if (stream.isStream()) {
            const bool own_bound = kMaxFontFileBytes <= budget_.font_bytes_left;
            const std::size_t limit = std::min(kMaxFontFileBytes, budget_.font_bytes_left);
            std::vector<char> bytes;
            const std::size_t size = read_through(*stream.getStream(), limit + 1, &bytes, kKeptFontBytes);
            kept = size <= limit;
            if (kept) {
                budget_.font_bytes_left -= size;
                if (bytes.size() == size)
                    budget_.weighed_bytes[{ref.num, ref.gen}] = std::make_shared<const std::vector<char>>(std::move(bytes));
            } else {
                leave_out(xref_, ref, stream);
                left_out_.push_back(own_bound ? fmt::format("{} bytes of inflated font data", kMaxFontFileBytes)
                                              : fmt::format("the document's {} bytes of inflated font data",
                                                            kMaxDocumentFontBytes));
            }
        }
        budget_.font_streams[{ref.num, ref.gen}] = kept;
    }

    XRef* xref_;
    DocumentBudget& budget_;
    std::vector<std::string> left_out_;
};

}  // namespace

std::vector<std::string> leave_out_swollen_fonts(PDFDoc& doc, Page& page, DocumentBudget& budget) {
    FontWeighing weighing(doc.getXRef(), budget);
    if (Object* resources = page.getResourceDictObject()) weighing.resources(*resources, 0);
    return std::move(weighing).left_out();
}

void leave_out_weighed(PDFDoc& doc, const DocumentBudget& budget) {
    XRef* xref = doc.getXRef();
    for (const auto& [num, gen] : budget.colour_profiles) {
        const Ref ref{num, gen};
        const Object stream = xref->fetch(ref);
        if (stream.isStream()) leave_out(xref, ref, stream);
    }
    for (const auto& [id, kept] : budget.font_streams) {
        const Ref ref{id.first, id.second};
        const auto bytes = budget.weighed_bytes.find(id);
        if (kept && bytes == budget.weighed_bytes.end()) continue;
        const Object stream = xref->fetch(ref);
        if (!stream.isStream()) continue;
        if (!kept) {
            leave_out(xref, ref, stream);
            continue;
        }
        // The weighed bytes, decoded: the stream no longer names its filters.
        Dict* dict = stream.streamGetDict()->copy(xref);
        dict->remove("Filter");
        dict->remove("DecodeParms");
        dict->set("Length", Object(static_cast<int>(bytes->second->size())));
        const Object decoded(static_cast<Stream*>(
            new MemStream(bytes->second->data(), 0, static_cast<Goffset>(bytes->second->size()), Object(dict))));
        xref->setModifiedObject(&decoded, ref);
    }
}

}  // namespace libfendrel::pdf
