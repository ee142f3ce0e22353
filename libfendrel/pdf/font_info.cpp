/*
 * Builds the description of one font that the reading of text works from: its glyph height, the
 * width of its space, the reach of hanging glyphs and the characters its codes stand for.
 * describe_font drives the work, and where the font's dictionaries give no usable measure it falls
 * back on built-in metrics, the embedded program or an average. The program is opened at most
 * once, on first need, and the helpers reach it through a callable. Widths and box measures stay
 * in thousandths of an em, or in a Type 3 font's own glyph units, until describe_font scales them.
 */
#include "pdf/font_info.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <algorithm>
#include <cctype>
#include <vector>

#include <GlobalParams.h>
#include <Object.h>
#include <Stream.h>
#include <fofi/FoFiTrueType.h>

#include "pdf/embedded_program.hpp"
#include "pdf/font_weight.hpp"
#include "pdf/math_glyph_names.hpp"
#include "pdf/program_texts.hpp"

namespace libfendrel::pdf {
namespace {

// Metrics of the standard fonts a viewer supplies itself, for fonts that
// name one of them without a descriptor of their own.
struct StandardFont {
    std::string_view name;
    // Left, bottom, right and top in thousandths of an em, the order of a FontBBox.
    std::array<float, 4> bbox;
    // Also in thousandths of an em. A cap height of 0, as Symbol has, counts as unknown, and the
    // glyph height then comes from the box.
    float cap_height, ascent, descent, space;
};

constexpr StandardFont kStandardFonts[] = {
    {"Courier", {-23, -250, 715, 805}, 562, 629, -157, 600},
    {"Courier-Bold", {-113, -250, 749, 801}, 562, 629, -157, 600},
    {"Courier-Oblique", {-27, -250, 849, 805}, 562, 629, -157, 600},
    {"Courier-BoldOblique", {-57, -250, 869, 801}, 562, 629, -157, 600},
    {"Helvetica", {-166, -225, 1000, 931}, 718, 718, -207, 278},
    {"Helvetica-Bold", {-170, -228, 1003, 962}, 718, 718, -207, 278},
    {"Helvetica-Oblique", {-170, -225, 1116, 931}, 718, 718, -207, 278},
    {"Helvetica-BoldOblique", {-174, -228, 1114, 962}, 718, 718, -207, 278},
    {"Times-Roman", {-168, -218, 1000, 898}, 662, 683, -217, 250},
    {"Times-Bold", {-168, -218, 1000, 935}, 676, 683, -217, 250},
    {"Times-Italic", {-169, -217, 1010, 883}, 653, 683, -217, 250},
    {"Times-BoldItalic", {-200, -218, 996, 921}, 669, 683, -217, 250},
    {"Symbol", {-180, -293, 1090, 1010}, 0, 0, 0, 250},
    {"ZapfDingbats", {-1, -143, 981, 820}, 0, 0, 0, 278},
};

// Names that stand for a standard font.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"Arial", "Helvetica"},
    {"Arial,Bold", "Helvetica-Bold"},
    {"Arial,Italic", "Helvetica-Oblique"},
    {"Arial,BoldItalic", "Helvetica-BoldOblique"},
    {"CourierNew", "Courier"},
    {"CourierNew,Bold", "Courier-Bold"},
    {"CourierNew,Italic", "Courier-Oblique"},
    {"CourierNew,BoldItalic", "Courier-BoldOblique"},
    {"TimesNewRoman", "Times-Roman"},
    {"TimesNewRoman,Bold", "Times-Bold"},
    {"TimesNewRoman,Italic", "Times-Italic"},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
    {"Symbol,Italic", "Symbol"},
    {"Symbol,Bold", "Symbol"},
    {"Symbol,BoldItalic", "Symbol"},
    {"Times", "Times-Roman"},
    {"Times,Bold", "Times-Bold"},
    {"Times,Italic", "Times-Italic"},
    {"Times,BoldItalic", "Times-BoldItalic"},
};

// No alias leads to another alias, so one pass settles the name: "Arial,Bold" becomes
// "Helvetica-Bold", which the second table holds. The match is exact, and a name in neither table
// gives null.
const StandardFont* standard_font(std::string_view name) {
    for (const auto& [alias, target] : kAliases) {
        if (alias == name) name = target;
    }
    for (const auto& font : kStandardFonts) {
        if (font.name == name) return &font;
    }
    return nullptr;
}

// A missing entry and one that is not a number both give nothing, so each caller picks its own
// default.
std::optional<float> number(const Object& dict, const char* key) {
    if (!dict.isDict()) return std::nullopt;
    const Object value = dict.dictLookup(key);
    if (!value.isNum()) return std::nullopt;
    return static_cast<float>(value.getNum());
}

// One entry that is not a number drops the whole box, and describe_font then turns to the box the
// library holds.
std::optional<std::array<float, 4>> rectangle(const Object& dict, const char* key) {
    if (!dict.isDict()) return std::nullopt;
    const Object value = dict.dictLookup(key);
    if (!value.isArray() || value.arrayGetLength() != 4) return std::nullopt;
    std::array<float, 4> r{};
    for (int i = 0; i < 4; ++i) {
        const Object n = value.arrayGet(i);
        if (!n.isNum()) return std::nullopt;
        r[static_cast<std::size_t>(i)] = static_cast<float>(n.getNum());
    }
    return r;
}

bool any_non_zero(const std::array<float, 4>& r) { return r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0; }

// Hex string token <...> as a number, or nothing.
std::optional<unsigned long> hex_value(std::string_view token) {
    // "<>" passes this test and gives 0, the same as "<00>", so callers tell an empty text by
    // comparing the token itself.
    if (token.size() < 2 || token.front() != '<' || token.back() != '>') return std::nullopt;
    unsigned long v = 0;
    for (char ch : token.substr(1, token.size() - 2)) {
        // White space between digits is allowed: "<00 20>" reads as 0x20.
        if (std::isspace(static_cast<unsigned char>(ch))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        v = v * 16 + static_cast<unsigned long>(
                         std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::tolower(ch) - 'a' + 10));
    }
    return v;
}

// Splits a character map into hex strings, square brackets and words. A hex string stays one token
// with its angle brackets, and brackets part tokens even without spaces: "[<0020>]" gives three.
std::vector<std::string> cmap_tokens(const std::string& text) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char ch = text[i];
        if (std::isspace(static_cast<unsigned char>(ch))) {
            ++i;
        } else if (ch == '<') {
            const auto end = text.find('>', i);
            // A hex string that is never closed ends the split, and the tokens before it are kept.
            if (end == std::string::npos) break;
            tokens.push_back(text.substr(i, end - i + 1));
            i = end + 1;
        } else if (ch == '[' || ch == ']') {
            tokens.emplace_back(1, ch);
            ++i;
        } else {
            // The character at i is none of those that stop the inner loop, so j moves at least
            // once and the outer loop cannot stall.
            std::size_t j = i;
            while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '<' &&
                   text[j] != '[' && text[j] != ']')
                ++j;
            tokens.push_back(text.substr(i, j - i));
            i = j;
        }
    }
    return tokens;
}

// What the font's text map itself says, beyond the texts the PDF library reads from it.
struct TextMapFacts {
    std::optional<unsigned> space;   // the code mapped to the space character (the last such entry)
    std::vector<unsigned> no_text;   // codes mapped to an empty text, sorted
};

// Walks the tokens while keeping track of the section they stand in, since the same hex strings
// mean pairs in a bfchar section and triples in a bfrange one. Tokens outside both sections are
// passed over.
TextMapFacts text_map_facts(const Object& font_dict) {
    TextMapFacts facts;
    const Object to_unicode = font_dict.dictLookup("ToUnicode");
    if (!to_unicode.isStream()) return facts;
    Stream* stream = to_unicode.getStream();
    stream->reset();
    std::string text;
    stream->fillString(text);
    stream->close();
    const auto tokens = cmap_tokens(text);
    enum { kNone, kChar, kRange } section = kNone;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        if (t == "beginbfchar") section = kChar;
        else if (t == "beginbfrange") section = kRange;
        else if (t == "endbfchar" || t == "endbfrange") section = kNone;
        else if (section == kChar && i + 1 < tokens.size()) {
            // A pair of code and text: <03> <0020> makes 3 the space. An empty text reads as 0
            // here, so it cannot pass for a space and only joins no_text.
            const auto src = hex_value(t), dst = hex_value(tokens[i + 1]);
            if (src && dst && *dst == 0x20) facts.space = static_cast<unsigned>(*src);
            if (src && tokens[i + 1] == "<>") facts.no_text.push_back(static_cast<unsigned>(*src));
            ++i;
        } else if (section == kRange && i + 2 < tokens.size()) {
            const auto lo = hex_value(t), hi = hex_value(tokens[i + 1]), dst = hex_value(tokens[i + 2]);
            if (tokens[i + 2] == "[") {
                std::size_t k = i + 3;
                // An array gives the codes from lo on one text each: <10> <12> [<0041> <0020> <>]
                // makes 0x11 the space and 0x12 a code without text. The walk ends at the closing
                // bracket.
                for (unsigned long code = lo.value_or(0); k < tokens.size() && tokens[k] != "]"; ++k, ++code) {
                    if (hex_value(tokens[k]) == 0x20ul) facts.space = static_cast<unsigned>(code);
                    if (lo && tokens[k] == "<>") facts.no_text.push_back(static_cast<unsigned>(code));
                }
                // Leaves i on the closing bracket, which the loop's own step then passes.
                i = k;
                continue;
            }
            // The texts of such a range count up from dst, so the space lies 0x20 - dst codes
            // after lo if the range is long enough: <41> <60> <10> puts it at 0x41 + 0x10 = 0x51.
            // dst is compared with 0x20 first because the subtraction is unsigned.
            if (lo && hi && dst && *dst <= 0x20 && 0x20 - *dst <= *hi - *lo)
                facts.space = static_cast<unsigned>(*lo + (0x20 - *dst));
            i += 2;
        }
    }
    // Several entries may name the same code; unique drops only neighbours, so the sort has to
    // come first.
    std::sort(facts.no_text.begin(), facts.no_text.end());
    facts.no_text.erase(std::unique(facts.no_text.begin(), facts.no_text.end()), facts.no_text.end());
    return facts;
}

// The width of one code in thousandths of an em, or in glyph units for a Type 3 font.
float width_of(GfxFont& font, unsigned code) {
    if (font.isCIDFont()) {
        auto& cid_font = static_cast<GfxCIDFont&>(font);
        // High byte first, as a two-byte code is written: 0x0120 becomes 01 20.
        char bytes[2] = {static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
        // Mixed-length encodings give small codes one byte: a two-byte form
        // would be read as two codes.
        CharCode read = 0;
        const Unicode* u = nullptr;
        int u_len = 0;
        double dx = 0, dy = 0, ox = 0, oy = 0;
        // getNextChar returns how many bytes it used. For code 0x20 the bytes are 00 20, and a
        // result of 1 means the encoding reads 00 as a code of its own, so only the second byte is
        // measured.
        if (code <= 0xFF && cid_font.getNextChar(bytes, 2, &read, &u, &u_len, &dx, &dy, &ox, &oy) == 1)
            return static_cast<float>(cid_font.getWidth(bytes + 1, 1) * 1000.0);
        return static_cast<float>(cid_font.getWidth(bytes, 2) * 1000.0);
    }
    if (code > 255) return 0;
    auto& simple = static_cast<Gfx8BitFont&>(font);
    const double width = simple.getWidth(static_cast<unsigned char>(code));
    if (font.getType() == fontType3) {
        // Dividing takes the matrix's scale out of the width, since describe_font multiplies the
        // space width by that scale at the end. A scale of 0 gives 0 instead of a division by
        // zero.
        const double scale = font.getFontMatrix()[0];
        return scale != 0 ? static_cast<float>(width / scale) : 0.0f;
    }
    return static_cast<float>(width * 1000.0);
}

// The mean of the widths above 0. For a composite font only those in nested arrays count, as a
// bare number in W may be a code: [1 [500 600] 10 20 1000] gives 550.
float average_width(const Object& dict, bool composite) {
    double total = 0;
    int count = 0;
    const Object widths = dict.isDict() ? dict.dictLookup(composite ? "W" : "Widths") : Object(objNull);
    if (widths.isArray()) {
        for (int i = 0; i < widths.arrayGetLength(); ++i) {
            const Object item = widths.arrayGet(i);
            if (!composite) {
                if (item.isNum() && item.getNum() > 0) total += item.getNum(), ++count;
            } else if (item.isArray()) {
                for (int k = 0; k < item.arrayGetLength(); ++k) {
                    const Object w = item.arrayGet(k);
                    if (w.isNum() && w.getNum() > 0) total += w.getNum(), ++count;
                }
            }
        }
    }
    // Without any such width, a composite font takes its default width, 1000 when DW is absent. A
    // simple one gives 0, for which describe_font puts in a generic width.
    if (count > 0) return static_cast<float>(total / count);
    if (composite) return number(dict, "DW").value_or(1000.0f);
    return 0.0f;
}

// A font whose glyphs reach barely above the baseline (a tenth of an em) and far below
// it (half an em and more), as its ascent and descent say (else its box): for each code,
// how far its glyph reaches above and below, in ems, as the embedded program draws it
// (else as the font's measures say). Empty for a font whose glyphs stand on the baseline.
template <class Program>
std::vector<std::array<float, 2>> hanging_reach(Program&& program, float top, float bottom) {
    // Both bounds are in thousandths of an em, with bottom negative below the baseline: 40 and
    // -2960 start each code at 0.04 above and 2.96 below. This test comes before program() is
    // called, so a font that stands on its baseline does not have its program opened for this.
    if (top > 100.0f || bottom > -500.0f) return {};
    std::vector<std::array<float, 2>> reach(256, std::array<float, 2>{top / 1000.0f, -bottom / 1000.0f});
    const auto drawn = program().reaches();
    for (unsigned code = 0; code < reach.size(); ++code)
        if (drawn[code]) reach[code] = *drawn[code];
    return reach;
}

// The character a glyph name stands for: the glyph list, the math fonts'
// own names, else the uniXXXX and uXXXX[XX] forms, each also for the name
// before a suffix ("minus.alt") and for the name a math extension font gives
// one of the sizes of a delimiter or operator ("parenleftbig", "integraltext");
// 0 when the name says nothing.
char32_t name_to_text(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    if (const Unicode u = globalParams->mapNameToUnicodeText(name); u != 0) return static_cast<char32_t>(u);
    if (const char32_t u = math_glyph_text(name); u != 0) return u;
    const std::string_view n(name);
    // A leading dot does not count, as ".notdef" has no name before it. The recursion ends because
    // each call gets a shorter name.
    if (const auto dot = n.find('.'); dot != std::string_view::npos && dot > 0)
        return name_to_text(std::string(n.substr(0, dot)).c_str());
    for (const std::string_view size : {"bigg", "Bigg", "big", "Big", "text", "display"}) {
        // The name must be longer than the suffix, so that a glyph named just "big" is not cut to
        // nothing. "parenleftbigg" becomes "parenleft", which gives "(".
        if (n.size() > size.size() && n.ends_with(size))
            return name_to_text(std::string(n.substr(0, n.size() - size.size())).c_str());
    }
    const auto hex = [](std::string_view digits) -> char32_t {
        char32_t v = 0;
        for (char ch : digits) {
            // Only 0 to 9 and capital A to F count, and anything else makes the whole value 0, so
            // a word that happens to start with u is not read as a code.
            if (!std::isxdigit(static_cast<unsigned char>(ch)) || std::islower(static_cast<unsigned char>(ch)))
                return 0;
            v = v * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : ch - 'A' + 10);
        }
        return v;
    };
    char32_t u = 0;
    // "uni" takes exactly four digits, as in "uni2212" for U+2212; a plain "u" takes four to six,
    // as in "u1D465".
    if (n.size() == 7 && n.substr(0, 3) == "uni") u = hex(n.substr(3));
    else if ((n.size() >= 5 && n.size() <= 7) && n[0] == 'u') u = hex(n.substr(1));
    // Surrogates and values past U+10FFFF are no characters.
    if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return 0;
    return u;
}

// Both arrays are indexed by code, and 0 means that the source gives no text. They stay apart so
// that the reader of FontInfo can tell a glyph name's text from the program map's.
struct SimpleTexts {
    std::array<char32_t, 256> named{};
    std::array<char32_t, 256> program{};
};

// Whether the reading may ask the program's Unicode map for a code's text: only where
// its glyph name tells nothing (or a control) and the font's text gives nothing or a
// control.
bool may_want_program_text(GfxFont& font, unsigned code, char32_t named) {
    if (named != 0) return is_control(named);
    // The text the content reader gives the code, as it reads it.
    const char byte = static_cast<char>(code);
    CharCode read = 0;
    const Unicode* u = nullptr;
    int length = 0;
    double dx = 0, dy = 0, ox = 0, oy = 0;
    font.getNextChar(&byte, 1, &read, &u, &length, &dx, &dy, &ox, &oy);
    // One control among several characters is enough to want the program's text.
    for (int i = 0; i < length; ++i) {
        if (is_control(static_cast<char32_t>(u[i]))) return true;
    }
    return length == 0;
}

// For each code of a simple font, the character its glyph name gives, and the one the
// embedded TrueType program's own Unicode map gives its glyph where the reading may ask
// for it.
template <class Program>
SimpleTexts simple_texts(GfxFont& font, Program&& program) {
    SimpleTexts texts;
    auto& simple = static_cast<Gfx8BitFont&>(font);
    const bool truetype = font.getType() == fontTrueType || font.getType() == fontTrueTypeOT;
    if (truetype) {
        const EmbeddedProgram& embedded = program();
        for (unsigned code = 0; code < 256; ++code) {
            const int gid = embedded.truetype_glyph(code);
            // Glyph 0 is the program's .notdef, so its name would say nothing about the code.
            if (gid <= 0) continue;
            if (const std::string name = embedded.glyph_name(gid); !name.empty())
                texts.named[code] = name_to_text(name.c_str());
        }
    }
    char** names = simple.getEncoding();
    if (names) {
        for (unsigned code = 0; code < 256; ++code) {
            // The encoding fills only the codes that the program's own glyph names left at 0. A
            // null name gives 0 again.
            if (texts.named[code] == 0) texts.named[code] = name_to_text(names[code]);
        }
    }
    if (!truetype || !program().truetype()) return texts;
    const EmbeddedProgram& embedded = program();
    // The glyphs worth asking about are gathered first, so that the program's Unicode map is not
    // read when there are none.
    GlyphSet wanted;
    for (unsigned code = 0; code < 256; ++code) {
        const int gid = embedded.truetype_glyph(code);
        if (gid > 0 && may_want_program_text(font, code, texts.named[code])) wanted.insert(static_cast<unsigned>(gid));
    }
    if (wanted.empty()) return texts;
    const auto unicode = unicode_of_glyphs(*embedded.truetype(), embedded.bytes(), &wanted);
    if (!unicode) return texts;
    // Goes over all codes again, since the map is by glyph: a code that shares a wanted glyph with
    // another gets its text too.
    for (unsigned code = 0; code < 256; ++code) {
        const int gid = embedded.truetype_glyph(code);
        if (gid <= 0) continue;
        if (const auto it = unicode->find(static_cast<unsigned>(gid)); it != unicode->end())
            texts.program[code] = it->second;
    }
    return texts;
}

// The cast holds only for a composite font, which describe_font checks before it calls this.
bool is_cjk_collection(GfxFont& font) {
    const GooString* collection = static_cast<GfxCIDFont&>(font).getCollection();
    if (collection == nullptr) return false;
    const std::string_view c = collection->toStr();
    return c == "Adobe-Japan1" || c == "Adobe-GB1" || c == "Adobe-CNS1" || c == "Adobe-Korea1";
}

}  // namespace

std::shared_ptr<const FontInfo> describe_font(GfxFont& font, XRef* xref, ProgramBudget& composite_programs) {
    // Opened when a measure first needs it, once for all of them.
    std::optional<EmbeddedProgram> opened;
    const auto program = [&]() -> const EmbeddedProgram& {
        if (!opened) opened.emplace(font, xref, composite_programs);
        return *opened;
    };
    auto info = std::make_shared<FontInfo>();
    info->id = *font.getID();
    if (const auto& name = font.getName()) {
        info->name = *name;
        info->has_name = true;
        info->bold = name_marks_bold(info->name);
    }
    info->type3 = font.getType() == fontType3;
    info->composite = font.isCIDFont();
    info->vertical = font.getWMode() == 1;

    Object dict = xref ? xref->fetch(info->id) : Object(objNull);
    // A composite font keeps its descriptor and widths in its descendant, while ToUnicode stays in
    // the outer dictionary, so both are needed below.
    Object metrics_dict = dict.copy();  // where the descriptor and widths live
    if (info->composite && dict.isDict()) {
        const Object descendants = dict.dictLookup("DescendantFonts");
        if (descendants.isArray() && descendants.arrayGetLength() > 0) metrics_dict = descendants.arrayGet(0);
    }
    const Object descriptor = metrics_dict.isDict() ? metrics_dict.dictLookup("FontDescriptor") : Object(objNull);
    // A descriptor of the font's own rules out the built-in metrics, even under a standard name.
    const StandardFont* standard = descriptor.isDict() ? nullptr : standard_font(info->name);
    info->has_descriptor = descriptor.isDict() || standard != nullptr;
    info->builtin_widths = standard_font(info->name) != nullptr && !info->composite && !info->type3 && dict.isDict() &&
                           !dict.dictLookup("Widths").isArray();

    float cap_height = 0, ascent = 0;
    std::optional<std::array<float, 4>> bbox;
    if (descriptor.isDict()) {
        cap_height = number(descriptor, "CapHeight").value_or(0);
        ascent = number(descriptor, "Ascent").value_or(0);
        info->descent = number(descriptor, "Descent").value_or(0);
        bbox = rectangle(descriptor, "FontBBox");
    } else if (standard) {
        cap_height = standard->cap_height;
        ascent = standard->ascent;
        info->descent = standard->descent;
        bbox = standard->bbox;
    }
    if (info->type3) bbox = rectangle(dict, "FontBBox");
    // A box of four zeros counts as none given.
    if (!bbox || !any_non_zero(*bbox)) {
        const double* fb = font.getFontBBox();
        // The library gives its box in ems, hence the 1000, but a Type 3 font's in glyph units.
        const double scale = info->type3 ? 1.0 : 1000.0;
        bbox = std::array<float, 4>{static_cast<float>(fb[0] * scale), static_cast<float>(fb[1] * scale),
                                    static_cast<float>(fb[2] * scale), static_cast<float>(fb[3] * scale)};
    }
    float lower_y = (*bbox)[1];
    // Folds a bound below -32768 back to a usable size: -65300 becomes -(-65300 + 65536) = -236.
    if (lower_y < -32768.0f) lower_y = -(lower_y + 65536.0f);
    // Half the box is the first estimate. For the built-in Helvetica it is (931 + 225) / 2 = 578,
    // and the cap height of 718 is not smaller, so 578 stays and the height ends as 0.578.
    float glyph_height = ((*bbox)[3] - lower_y) / 2.0f;
    if (info->has_descriptor) {
        if (cap_height != 0 && (cap_height < glyph_height || glyph_height == 0)) glyph_height = cap_height;
        const float descent = info->descent;
        // A cap height above the ascent is not relied on alone: with cap height 900, ascent 700,
        // descent -200 and an estimate of 600, half of 700 + 200 is smaller, so the height becomes
        // 450.
        if (cap_height > ascent && ascent > 0 && descent < 0 &&
            ((ascent - descent) / 2 < glyph_height || glyph_height == 0)) {
            glyph_height = (ascent - descent) / 2;
        }
    }
    const double* fm = font.getFontMatrix();
    // A Type 3 height goes through the font's own matrix: 50 units with a vertical scale of 0.01
    // and no offset give 0.5.
    info->height = info->type3 ? static_cast<float>(glyph_height * fm[3] + fm[5]) : glyph_height / 1000.0f;
    // Limited to simple horizontal fonts, whose codes fit the 256 entries. An ascent or descent
    // without a usable value gives way to the box's bound.
    if (!info->type3 && !info->composite && !info->vertical)
        info->hanging = hanging_reach(program, ascent > 0 ? ascent : (*bbox)[3], info->descent < 0 ? info->descent : lower_y);

    // Width of a space: the code mapped to a space, else code 32, else the
    // average width of the font's glyphs.
    float space = -1;
    if (dict.isDict() && dict.dictLookup("ToUnicode").isStream()) {
        TextMapFacts facts = text_map_facts(dict);
        // Where the map names no space, the width stays at -1 and code 32 is not tried, as it may
        // draw something else in this font; the steps below then look further.
        if (facts.space) space = width_of(font, *facts.space);
        info->no_text = std::move(facts.no_text);
    } else {
        space = width_of(font, 32);
    }
    // The advance the embedded program itself gives the glyph of a space.
    if (space <= 0 && !info->composite) space = program().advance(32).value_or(0.0f);
    if (space <= 0 && standard && !info->composite && !(dict.isDict() && dict.dictLookup("FontDescriptor").isDict()))
        space = standard->space;
    const float to_text = info->type3 ? static_cast<float>(fm[0]) : 0.001f;
    if (space <= 0) space = average_width(metrics_dict.isDict() ? metrics_dict : dict, info->composite);
    // For most fonts a space of 250 becomes 0.25 here.
    float space_text = space * to_text;
    if (space_text == 0) space_text = 1.0f;  // nothing known: a generic width
    info->space_width = space_text;

    if (info->vertical && font.getType() == fontCIDType2) {
        // A program with 2048 units per em gives 1000 / 2048, about 0.488; one with 1000 or an
        // unknown number leaves advance_scale as it was.
        if (const float upem = program().units_per_em(); upem > 0 && upem != 1000) info->advance_scale = 1000.0 / upem;
    }
    // Also under a text map: where it leaves a glyph out or gives it a control.
    if (info->composite && font.getType() == fontCIDType2) {
        auto& cid_font = static_cast<GfxCIDFont&>(font);
        // Copied, because the map belongs to the font, which may be freed while the description
        // lives on in the cache.
        if (const int* map = cid_font.getCIDToGID()) info->cid_to_gid.assign(map, map + cid_font.getCIDToGIDLen());
        info->glyph_text = std::make_shared<LazyGlyphTexts>();
    }
    if (info->composite) info->cjk_collection = is_cjk_collection(font);
    else {
        auto texts = simple_texts(font, program);
        info->named_text = texts.named;
        info->program_text = texts.program;
    }
    return info;
}

}  // namespace libfendrel::pdf
