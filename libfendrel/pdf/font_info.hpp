#pragma once
// Per-font measures derived once per font and document: what the glyph reports
// need beyond the glyph itself (height, space width, descent, name).

#include <memory>
#include <string>

#include <GfxFont.h>
#include <XRef.h>

namespace libfendrel::pdf {

struct FontInfo {
    Ref id{};
    std::string name;            // base font name, "" when the font has none
    bool has_name = false;
    bool has_descriptor = false;  // a descriptor of its own, or the one of a standard font
    bool vertical = false;
    bool type3 = false;
    bool composite = false;
    float descent = 0;            // glyph units
    float height = 0;             // text space units at size 1
    float space_width = 0;        // text space units at size 1
};

std::shared_ptr<const FontInfo> describe_font(GfxFont& font, XRef* xref);

}  // namespace libfendrel::pdf
