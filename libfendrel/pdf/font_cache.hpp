#pragma once
// Fonts described once per document, shared by the readings of its pages on several
// threads: describing a font opens its embedded program, which costs more than reading
// a page of text in it.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <GfxFont.h>
#include <XRef.h>

#include "pdf/document_budget.hpp"
#include "pdf/font_info.hpp"

namespace libfendrel::pdf {

class FontCache {
public:
    // The font's description, made by the first reading that meets the font (through
    // its own document's `xref`); the others wait for it. Known by the font's object,
    // not its address: a form's fonts are freed when it ends, and a later font may be
    // given the same memory. Stays valid as long as the cache.
    const std::shared_ptr<const FontInfo>& describe(GfxFont& font, XRef* xref);

    // What the composite fonts' programs may still inflate (see ProgramBudget).
    ProgramBudget& composite_programs() { return composite_programs_; }

private:
    struct Slot {
        std::once_flag made;
        std::shared_ptr<const FontInfo> info;
    };
    std::mutex mutex_;
    std::map<std::pair<int, int>, Slot> slots_;  // nodes stay where they are
    ProgramBudget composite_programs_{kMaxDocumentFontBytes};
};

}  // namespace libfendrel::pdf
