#include "pdf/glyph_collector.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <Annot.h>
#include <Gfx.h>
#include <GfxState.h>
#include <Page.h>
#include <UTF.h>
#include <fmt/format.h>

#include "pdf/actual_text.hpp"
#include "pdf/bounded_content.hpp"
#include "pdf/bounded_fonts.hpp"
#include "pdf/font_info.hpp"
#include "pdf/slanted_text.hpp"
#include "pdf/stream_reading.hpp"

namespace libfendrel::pdf {
namespace {

// A PDF matrix [a b c d e f]; points are row vectors: [x y 1] x M.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    Matrix operator*(const Matrix& m) const {
        return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
    Matrix inverse() const {
        const double det = a * d - b * c;
        if (det == 0) return {};
        return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
    }
    float scaling_x() const { return static_cast<float>(b != 0 ? std::sqrt(a * a + b * b) : a); }
    float scaling_y() const { return static_cast<float>(c != 0 ? std::sqrt(c * c + d * d) : d); }
};

Matrix from(const double* m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

int normalised_rotation(int rotate) {
    if (rotate % 90 != 0) return 0;
    return ((rotate % 360) + 360) % 360;
}

// Bead rectangles turned into glyph coordinates (flipped at the media box's
// top, shifted by the crop box's corner).
std::vector<std::optional<Rect>> page_beads(PDFDoc& doc, Page& page) {
    std::vector<std::optional<Rect>> beads;
    const Object page_object = doc.getXRef()->fetch(page.getRef());
    if (!page_object.isDict()) return beads;
    const Object list = page_object.dictLookup("B");
    if (!list.isArray()) return beads;
    const PDFRectangle* media = page.getMediaBox();
    const PDFRectangle* crop = page.getCropBox();
    for (int i = 0; i < list.arrayGetLength(); ++i) {
        const Object bead = list.arrayGet(i);
        const Object r = bead.isDict() ? bead.dictLookup("R") : Object(objNull);
        if (!r.isArray() || r.arrayGetLength() != 4) {
            beads.emplace_back();
            continue;
        }
        double v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) v[k] = r.arrayGet(k).getNumWithDefaultValue(0);
        const double llx = std::min(v[0], v[2]), urx = std::max(v[0], v[2]);
        const double lly = std::min(v[1], v[3]), ury = std::max(v[1], v[3]);
        Rect rect;
        rect.left = static_cast<float>(llx - crop->x1);
        rect.right = static_cast<float>(urx - crop->x1);
        rect.top = static_cast<float>(media->y2 - ury - crop->y1);
        rect.bottom = static_cast<float>(media->y2 - lly - crop->y1);
        beads.emplace_back(rect);
    }
    return beads;
}

// Whether the page holds a note of printed text (a FreeText annotation), looked for in
// its annotation dictionaries without building the annotations.
bool has_free_text(PDFDoc& doc, Page& page) {
    const Object annots = page.getAnnotsObject(doc.getXRef());
    if (!annots.isArray()) return false;
    for (int i = 0; i < annots.arrayGetLength(); ++i) {
        const Object annot = annots.arrayGet(i);
        if (annot.isDict() && annot.dictLookup("Subtype").isName("FreeText")) return true;
    }
    return false;
}

// Draws the page's FreeText annotations, whose text the page shows as its own (a
// "This page is intentionally left blank" set as a note); each appearance spends the
// page's content budget by what it inflates to. Other annotations are not drawn.
void draw_free_text(PDFDoc& doc, Page& page, Gfx& gfx, ContentBudget& budget) {
    if (!has_free_text(doc, page)) return;
    Annots* annots = page.getAnnots(doc.getXRef());
    if (annots == nullptr) return;
    for (Annot* annot : annots->getAnnots()) {
        if (annot->getType() != Annot::typeFreeText) continue;
        const Object appearance = annot->getAppearance();
        const std::size_t size = appearance.isStream() ? read_through(*appearance.getStream(), budget.left + 1) : 0;
        if (size > budget.left) {
            budget.left = 0;
            budget.exhausted = true;
            return;
        }
        budget.left -= size;
        annot->draw(&gfx, false);
    }
}

// The content bound a page reads under: its own, or what its document has left when
// that is less.
std::string content_bound(bool document_binds) {
    if (document_binds) return fmt::format("the document's {} bytes of inflated content", kMaxDocumentContentBytes);
    return fmt::format("{} bytes of inflated content", kMaxPageContentBytes);
}

std::string document_glyph_bound() { return fmt::format("the document's {} glyphs", kMaxDocumentGlyphs); }

constexpr double kMissingGlyphWidth = 0.25;  // text space at size 1

// The ligature character a simple font's glyph name stands for, or 0: such
// glyphs keep their one character rather than the letters they join.
char32_t ligature(GfxFont& font, CharCode code) {
    if (font.getType() == fontType3 || code > 255) return 0;
    char** names = static_cast<Gfx8BitFont&>(font).getEncoding();
    const char* name = names ? names[code] : nullptr;
    if (name == nullptr) return 0;
    static constexpr std::pair<std::string_view, char32_t> kLigatures[] = {
        {"ff", 0xFB00}, {"fi", 0xFB01}, {"fl", 0xFB02}, {"ffi", 0xFB03}, {"ffl", 0xFB04}};
    for (const auto& [glyph, c] : kLigatures) {
        if (glyph == name) return c;
    }
    return 0;
}

constexpr char32_t kReplacement = 0xFFFD;


// The character the embedded program's Unicode map gives a composite font's glyph
// for `code`, 0 for none.
// The program is opened by the reading that first needs it, through `reading`.
struct ProgramAccess {
    GfxFont& font;
    XRef* xref;
    FontCache& fonts;
};

char32_t composite_program_text(const FontInfo& font, CharCode code, const ProgramAccess& reading) {
    if (!font.glyph_text) return 0;
    const unsigned gid = font.cid_to_gid.empty()         ? code
                         : code < font.cid_to_gid.size() ? static_cast<unsigned>(font.cid_to_gid[code])
                                                         : 0;
    return font.glyph_text->of(gid, reading.font, reading.xref, reading.fonts.composite_programs());
}

// What a font's own glyph tells of its code's character: for a simple font the
// glyph's name, else the character the embedded program's Unicode map gives the
// glyph; for a composite font that map's character; 0 for nothing or a control.
char32_t glyph_own_text(const FontInfo& font, CharCode code, const ProgramAccess& reading) {
    if (font.composite) {
        const char32_t c = composite_program_text(font, code, reading);
        return is_control(c) ? 0 : c;
    }
    if (code >= font.named_text.size()) return 0;
    for (const char32_t c : {font.named_text[code], font.program_text[code]}) {
        if (c != 0 && !is_control(c)) return c;
    }
    return 0;
}

// The text of a simple font's code that its font maps to nothing: what its glyph
// tells, else the code itself.
std::u32string unmapped_simple_text(const FontInfo& font, CharCode code, const ProgramAccess& reading) {
    const char32_t own = glyph_own_text(font, code, reading);
    return std::u32string(1, own != 0 ? own : static_cast<char32_t>(code & 0xFFFF));
}

class Collector final : public OutputDev {
public:
    Collector(PageGlyphs& page, FontCache& fonts, ContentBudget& budget, std::string content_bound,
              std::size_t glyphs_left, double crop_x, double crop_y)
        : page_(page),
          fonts_(fonts),
          budget_(budget),
          content_bound_(std::move(content_bound)),
          glyphs_left_(glyphs_left),
          crop_x_(crop_x),
          crop_y_(crop_y) {}

    bool upsideDown() override { return false; }
    bool useDrawChar() override { return true; }
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return false; }

    // Inline image data sits in the content stream: it is only passed over.
    void drawImageMask(GfxState*, Object*, Stream* str, int width, int height, bool, bool, bool inline_image) override {
        if (inline_image) pass_over(*str, height, (static_cast<long long>(width) + 7) / 8);
    }
    void drawImage(GfxState*, Object*, Stream* str, int width, int height, GfxImageColorMap* colours, bool, const int*,
                   bool inline_image) override {
        if (inline_image && colours) {
            const long long bits = static_cast<long long>(width) * colours->getNumPixelComps() * colours->getBits();
            pass_over(*str, height, (bits + 7) / 8);
        }
    }

    // A new text position ends the drift of missing-glyph advances.
    void updateTextMat(GfxState*) override { drift_ = 0; }
    void updateTextPos(GfxState*) override { drift_ = 0; }
    void beginTextObject(GfxState*) override { drift_ = 0; }

    void startPage(int, GfxState* state, XRef* xref) override {
        xref_ = xref;
        // Our own page space is the page's user space; undo the device transform.
        device_to_user_ = state ? from(state->getCTM()).inverse() : Matrix{};
    }

    // A form's content is read anew each time the page draws it: each drawing
    // spends the page's content budget by what the form inflates to, and by
    // the cost of a drawing itself. Once the page's text has ended, forms are
    // passed over.
    bool useDrawForm() override { return !page_.cut_short.empty(); }
    void beginForm(Ref id) override {
        if (!page_.cut_short.empty() || id == Ref::INVALID()) return;
        auto [size, fresh] = form_sizes_.try_emplace({id.num, id.gen}, 0);
        if (fresh) {
            const Object form = xref_->fetch(id);
            size->second = form.isStream() ? read_through(*form.getStream(), budget_.left + 1) : 0;
        }
        const std::size_t cost = size->second + kFormDrawingBytes;
        if (cost > budget_.left) {
            budget_.left = 0;
            budget_.exhausted = true;
            stop(content_bound_);
            return;
        }
        budget_.left -= cost;
    }

    // Each saved state is a copy of the whole graphics state, kept until restored.
    // Counted from the page's content on: the state the reader saves around it is
    // none of the page's nesting.
    void content_begins() { saved_states_ = 0; }
    void saveState(GfxState*) override {
        if (++saved_states_ > kMaxPageNesting) stop(fmt::format("{} nested graphics states", kMaxPageNesting));
    }
    void restoreState(GfxState*) override {
        if (saved_states_ > 0) --saved_states_;
    }

    void beginStringOp(GfxState*) override {
        if (++text_operations_ > kMaxPageTextOperations) stop(fmt::format("{} text operations", kMaxPageTextOperations));
    }

    // A span of marked content with a replacement text: its glyphs become one
    // glyph of that text when it closes. A span inside another is part of it.
    void beginActualText(GfxState*, const GooString* text) override {
        if (span_depth_++ > 0) return;
        span_first_ = page_.glyphs.size();
        span_text_.clear();
        Unicode* u = nullptr;
        const int length = text ? TextStringToUCS4(text->toStr(), &u) : 0;
        for (int i = 0; i < length; ++i) {
            if (!is_control(u[i])) span_text_ += static_cast<char32_t>(u[i]);
        }
        gfree(u);
    }
    void endActualText(GfxState*) override {
        if (span_depth_ == 0 || --span_depth_ > 0) return;
        replace_with_actual_text(page_.glyphs, span_first_, span_text_);
    }

    // Asked by the content reader every few operators.
    static bool stopped(void* collector) { return !static_cast<Collector*>(collector)->page_.cut_short.empty(); }

    void drawChar(GfxState* state, double, double, double dx, double dy, double origin_x, double origin_y,
                  CharCode code, int n_bytes, const Unicode* u, int u_len) override {
        if (!page_.cut_short.empty()) return;
        if (page_.glyphs.size() >= kMaxPageGlyphs) {
            stop(fmt::format("{} glyphs", kMaxPageGlyphs));
            return;
        }
        if (page_.glyphs_drawn >= glyphs_left_) {
            stop(document_glyph_bound());
            page_.document_spent = true;
            return;
        }
        const auto& gfx_font = state->getFont();
        if (!gfx_font) return;
        const auto& font = describe(*gfx_font);

        // A glyph inside a span with a replacement text needs no text of its own: the
        // span's text stands for its glyphs when it closes (a browser maps the glyphs of
        // a Hindi cluster to nothing and gives the cluster's letters in such a span).
        const bool in_span = span_depth_ > 0;
        const ProgramAccess program{*gfx_font, xref_, fonts_};
        std::u32string text;
        if (font->composite && !gfx_font->hasToUnicodeCMap()) {
            if (font->cjk_collection && u_len > 0) {
                // The collection's own table gives each CID its text; its
                // proportional space reads as a plain one.
                for (int i = 0; i < u_len; ++i) text += u[i] == 0xA0 ? U' ' : static_cast<char32_t>(u[i]);
            } else {
                // Only the embedded font's own character map tells the text.
                if (const char32_t c = composite_program_text(*font, code, program); c != 0) text = c;
                if (text.empty() && !in_span) return;
            }
        } else if (u_len > 1 && !font->composite && !gfx_font->hasToUnicodeCMap() && ligature(*gfx_font, code)) {
            text = ligature(*gfx_font, code);
        } else if (u_len == 1 && u[0] == code && !font->composite && !gfx_font->hasToUnicodeCMap() &&
                   code < font->named_text.size() && font->named_text[code] != 0) {
            // Nothing mapped the code but the code itself: its glyph name says more.
            text = font->named_text[code];
        } else if (u_len > 0) {
            for (int i = 0; i < u_len; ++i) text += static_cast<char32_t>(u[i]);
        } else if (font->maps_to_nothing(code)) {
            if (!in_span) return;  // the text map says the glyph has no text
        } else if (!font->composite) {
            text = unmapped_simple_text(*font, code, program);
        } else if (const char32_t own = glyph_own_text(*font, code, program); own != 0) {
            text = own;  // a glyph the text map leaves out
        } else if (!in_span) {
            return;  // unmapped composite font glyphs carry no text
        }
        if (text.empty() && in_span) text = kReplacement;
        if (std::any_of(text.begin(), text.end(), is_control)) {
            if (const char32_t own = glyph_own_text(*font, code, program); own != 0) text = own;
            else std::replace_if(text.begin(), text.end(), is_control, kReplacement);
        }

        const double fs = state->getFontSize();
        const double th = state->getHorizScaling();
        const double rise = state->getRise();
        const double* tm = state->getTextMat();
        const Matrix ctm = from(state->getCTM()) * device_to_user_;
        // The drift: how far our advances ran ahead of the content stream's.
        const Matrix text_at_glyph{
            tm[0], tm[1], tm[2], tm[3], state->getCurX() + drift_ * tm[0], state->getCurY() + drift_ * tm[1]};
        const Matrix m = text_at_glyph * ctm;
        Matrix trm = Matrix{fs * th, 0, 0, fs, 0, rise} * m;

        // The advance without character and word spacing, in text space at size 1.
        double advance = 0, vertical_advance = 0;
        if (font->vertical) {
            const auto text_delta = to_text_space(tm, dx, dy);
            vertical_advance = (text_delta.second - state->getCharSpace() -
                                (n_bytes == 1 && code == 32 ? state->getWordSpace() : 0.0)) /
                               fs;
            char bytes[2] = {static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
            advance = static_cast<GfxCIDFont&>(*gfx_font).getWidth(bytes, 2);
            // Vertical text is drawn from its own origin, left of and above
            // the horizontal one.
            const auto origin = to_text_space(tm, origin_x, origin_y);
            trm.e -= origin.first * trm.a / fs / th + origin.second * trm.c / fs;
            trm.f -= origin.first * trm.b / fs / th + origin.second * trm.d / fs;
        } else {
            advance = glyph_advance(*gfx_font, state, dx, dy, code, n_bytes);
            if (advance == 0 && font->builtin_widths) {
                // A code without a glyph in a built-in font still advances
                // by the missing-glyph box; the content stream moved by nothing.
                advance = kMissingGlyphWidth;
                drift_ += kMissingGlyphWidth * fs * th;
            }
        }
        const double tx = advance * font->advance_scale * fs * th;
        const double ty = vertical_advance * fs;
        const double next_x = tx * m.a + ty * m.c + m.e;
        const double next_y = tx * m.b + ty * m.d + m.f;

        ++page_.glyphs_drawn;
        Glyph& g = page_.glyphs.emplace_back();
        g.text = std::move(text);
        g.a = static_cast<float>(trm.a);
        g.b = static_cast<float>(trm.b);
        g.c = static_cast<float>(trm.c);
        g.d = static_cast<float>(trm.d);
        g.e = static_cast<float>(trm.e - crop_x_);
        g.f = static_cast<float>(trm.f - crop_y_);
        g.end_x = static_cast<float>(next_x - crop_x_);
        g.end_y = static_cast<float>(next_y - crop_y_);
        g.page_width = page_.width;
        g.page_height = page_.height;
        g.rotation = page_.rotation;
        g.height = std::fabs(font->height * trm.scaling_y());
        if (code < font->hanging.size()) {
            g.hangs_above = font->hanging[code][0] * std::fabs(trm.scaling_y());
            g.hangs_below = font->hanging[code][1] * std::fabs(trm.scaling_y());
        }
        g.space_width = std::fabs(font->space_width * trm.scaling_x());
        g.font_size = static_cast<float>(fs);
        g.widths = Widths(static_cast<float>(next_x - trm.e));
        g.font = font.get();
        g.code = code;
        g.code_width = static_cast<float>(advance * 1000.0);
        g.vertical_displacement = static_cast<float>(vertical_advance);
        if (font->type3) {
            const double scale = gfx_font->getFontMatrix()[0];
            g.code_width = scale != 0 ? static_cast<float>(advance / scale) : 0.0f;
        }
    }

private:
    void stop(std::string bound) {
        if (page_.cut_short.empty()) page_.cut_short = std::move(bound);
    }

    const std::shared_ptr<const FontInfo>& describe(GfxFont& font) {
        const Ref id = *font.getID();
        if (last_info_ && id == last_font_) return *last_info_;
        last_info_ = &fonts_.describe(font, xref_);
        last_font_ = id;
        return *last_info_;
    }

    // Reads past an inline image's rows in bulk. Unfiltered data is taken as
    // it stands; filtered data has no length of its own, so only decoding
    // finds where it ends.
    static void pass_over(Stream& str, int height, long long row_bytes) {
        if (height <= 0 || row_bytes <= 0) return;
        read_through(str, static_cast<std::size_t>(height * row_bytes));
    }

    // A distance of the user space back in text space (the text matrix undone).
    static std::pair<double, double> to_text_space(const double* tm, double x, double y) {
        const double det = tm[0] * tm[3] - tm[1] * tm[2];
        if (det == 0) return {0, 0};
        return {(x * tm[3] - y * tm[2]) / det, (y * tm[0] - x * tm[1]) / det};
    }

    // The font's own advance of the glyph: what the text position moves by
    // before character and word spacing are added.
    static double glyph_advance(GfxFont& font, GfxState* state, double dx, double dy, CharCode code, int n_bytes) {
        if (!font.isCIDFont()) return static_cast<Gfx8BitFont&>(font).getWidth(static_cast<unsigned char>(code & 0xFF));
        // Undo what the content stream added: text matrix, scaling, spacing.
        const double* tm = state->getTextMat();
        const double det = tm[0] * tm[3] - tm[1] * tm[2];
        if (det == 0 || state->getFontSize() == 0 || state->getHorizScaling() == 0) return 0;
        const double text_dx = (dx * tm[3] - dy * tm[2]) / det;
        double w = text_dx / state->getHorizScaling() - state->getCharSpace();
        if (n_bytes == 1 && code == 32) w -= state->getWordSpace();
        return w / state->getFontSize();
    }

    PageGlyphs& page_;
    FontCache& fonts_;
    ContentBudget& budget_;
    const std::string content_bound_;  // the bound `budget_` stands for, as a warning names it
    const std::size_t glyphs_left_;    // what the document's glyph budget has left
    std::map<std::pair<int, int>, std::size_t> form_sizes_;  // inflated bytes per form object
    double crop_x_, crop_y_;
    XRef* xref_ = nullptr;
    Matrix device_to_user_;
    double drift_ = 0;  // text space units along the baseline
    std::size_t text_operations_ = 0;
    std::size_t saved_states_ = 0;
    int span_depth_ = 0;  // open replacement-text spans
    std::size_t span_first_ = 0;
    std::u32string span_text_;
    Ref last_font_ = Ref::INVALID();
    const std::shared_ptr<const FontInfo>* last_info_ = nullptr;
};

}  // namespace

KeptRoom<Glyph>& glyph_room() {
    // Lists for the pages a parse's threads read at once and their beads' groups, each
    // with room for no more than a dense page's glyphs.
    static KeptRoom<Glyph> room(8, 8192 * sizeof(Glyph), 6u << 20);
    return room;
}

std::optional<PageGlyphs> collect_glyphs(PDFDoc& doc, int page_number, FontCache& fonts) {
    DocumentBudget budget;
    return collect_glyphs(doc, page_number, fonts, budget);
}

std::optional<PageGlyphs> collect_glyphs(PDFDoc& doc, int page_number, FontCache& fonts, DocumentBudget& reading) {
    Page* page = doc.getPage(page_number);
    if (page == nullptr || !page->isOk()) return std::nullopt;
    const PDFRectangle* crop = page->getCropBox();
    PageGlyphs result;
    result.glyphs = glyph_room().take();
    result.glyphs.reserve(4096);  // a full page of text, without regrowing
    result.width = static_cast<float>(crop->x2 - crop->x1);
    result.height = static_cast<float>(crop->y2 - crop->y1);
    result.rotation = normalised_rotation(page->getRotate());
    result.beads = page_beads(doc, *page);
    // Before the page's fonts are loaded, which happens as its reading begins.
    result.fonts_left_out = leave_out_swollen_fonts(doc, *page, reading);
    const bool document_binds = reading.content_left < kMaxPageContentBytes;
    const std::string bound = content_bound(document_binds);
    ContentBudget budget{std::min(kMaxPageContentBytes, reading.content_left)};
    const std::size_t granted = budget.left;
    Collector collector(result, fonts, budget, bound, reading.glyphs_left, crop->x1, crop->y1);
    // Undo the page's own rotation so glyphs keep the positions the page
    // content gives them.
    const int undo_rotation = (360 - page->getRotate() % 360) % 360;
    Object contents = bounded_content(page->getContents(), doc.getXRef(), budget);
    {
        const std::unique_ptr<Gfx> gfx(page->createGfx(&collector, 72, 72, undo_rotation, false, false, -1, -1, -1, -1,
                                                       false, &Collector::stopped, &collector));
        if (!contents.isNull()) {
            gfx->saveState();
            collector.content_begins();
            gfx->display(&contents);
            gfx->restoreState();
        }
        if (result.cut_short.empty()) draw_free_text(doc, *page, *gfx, budget);
    }
    level_slanted_runs(result.glyphs);
    result.content_spent = granted - budget.left;
    reading.content_left -= result.content_spent;
    reading.glyphs_left -= result.glyphs_drawn;
    result.content_cut = budget.exhausted;
    if (budget.exhausted && result.cut_short.empty()) result.cut_short = bound;
    result.document_spent = result.document_spent || (document_binds && budget.exhausted);
    result.states_unkept = budget.nesting_passed;
    return result;
}

}  // namespace libfendrel::pdf
