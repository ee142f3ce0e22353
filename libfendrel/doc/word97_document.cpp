/*
 * Parses a Word 97 binary document once, in the constructor, and then answers lookups from the
 * filled members. The readers run in dependency order: pieces before text, styles before their
 * resolution, and the paragraph split last because it draws on the results of most others. Two
 * coordinates run through the code: a character position indexes the text, and a byte offset
 * locates the same character in the WordDocument stream. Pieces convert the first into the second,
 * by which the property runs are keyed.
 */
#include "doc/word97_document.hpp"

#include <algorithm>
#include <set>

#include "doc/compound_file.hpp"

namespace libfendrel::doc {
namespace {

constexpr std::size_t kPage = 512;
// A text longer than its stream can only come from pieces that reuse bytes,
// which real documents never do; the cap keeps hostile piece tables bounded.
constexpr std::uint32_t kMaxTextChars = 64u * 1024 * 1024;

// Pairs of the FIB's fc/lcb blob that the reader uses.
enum FcLcb : std::size_t {
    kStshf = 1,
    kPlcfBteChpx = 12,
    kPlcfBtePapx = 13,
    kSttbfFfn = 15,
    kClx = 33,
    kPlfLst = 73,
    kPlfLfo = 74,
};

char16_t from_cp1252(std::uint8_t b) {
    static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
    return static_cast<char16_t>(b);
}

// Reads one variable-length level and leaves pos on the byte after it, which is how callers step
// through levels stored back to back. Two property blocks after the 28 fixed bytes are skipped:
// block sizes 4 and 6 with 3 characters advance pos by 28 + 10 + 2 + 6 = 46.
ListLevelDef read_level(ByteView t, std::size_t& pos) {
    ListLevelDef lvl;
    ByteView f = t.sub(pos, 28);
    lvl.start_at = f.i32(0);
    lvl.nfc = f.u8(4);
    lvl.flags = f.u8(5);
    for (int i = 0; i < 9; ++i) lvl.placeholders[i] = f.u8(6 + i);
    const std::uint8_t cb_chpx = f.u8(24);
    const std::uint8_t cb_papx = f.u8(25);
    lvl.restart_limit = f.u8(26);
    pos += 28 + cb_papx + cb_chpx;
    const std::uint16_t cch = t.u16(pos);
    pos += 2;
    t.require(pos, 2u * cch, "list level text");
    for (std::size_t i = 0; i < cch; ++i) lvl.number_text.push_back(static_cast<char16_t>(t.u16(pos + 2 * i)));
    pos += 2u * cch;
    return lvl;
}

}  // namespace

Word97Document::Word97Document(ByteView file) {
    CompoundFile cf(file);
    auto word = cf.stream(u"WordDocument");
    if (!word) throw FormatError("not a Word document: no WordDocument stream");
    word_ = std::move(*word);
    ByteView w(word_.data(), word_.size());
    if (w.size() < 64 || w.u16(0) != 0xA5EC) throw FormatError("not a Word document: bad file information block");
    if (w.u16(2) < 106) throw FormatError("The document is too old - Word 95 or older");
    const std::uint16_t flags = w.u16(0x0A);
    if (flags & 0x0100) throw FormatError("encrypted Word documents are not supported");
    auto table = cf.stream((flags & 0x0200) ? u"1Table" : u"0Table");
    if (!table) throw FormatError("Word document without its table stream");
    table_ = std::move(*table);
    if (auto data = cf.stream(u"Data")) data_ = std::move(*data);

    // The header's arrays carry their own counts, so each position is derived from the one before.
    // With csw 14 and cslw 22, cslw is read at 62, rglw is 64, ccp_text comes from 76 and the pair
    // count from 152.
    std::size_t pos = 32;
    const std::uint16_t csw = w.u16(pos);
    pos += 2 + 2u * csw;
    const std::uint16_t cslw = w.u16(pos);
    pos += 2;
    const std::size_t rglw = pos;
    if (cslw < 4) throw FormatError("file information block too short");
    const std::uint32_t ccp_text = w.u32(rglw + 4 * 3);
    pos += 4u * cslw;
    const std::uint16_t cb_fclcb = w.u16(pos);
    pos += 2;
    // A pair index past the stored count reads as zero, so a shorter header looks the same as one
    // whose table is absent. cb_fclcb counts 8-byte pairs, not bytes.
    auto fc = [&](std::size_t pair) -> std::uint32_t { return pair < cb_fclcb ? w.u32(pos + 8 * pair) : 0; };
    auto lcb = [&](std::size_t pair) -> std::uint32_t { return pair < cb_fclcb ? w.u32(pos + 8 * pair + 4) : 0; };

    ByteView t(table_.data(), table_.size());
    read_pieces(t, fc(kClx), lcb(kClx));
    read_text(ccp_text);
    read_fkps(t, fc(kPlcfBtePapx), lcb(kPlcfBtePapx), true);
    read_fkps(t, fc(kPlcfBteChpx), lcb(kPlcfBteChpx), false);
    if (lcb(kStshf) > 0) read_styles(t, fc(kStshf), lcb(kStshf));
    resolve_styles();
    if (lcb(kSttbfFfn) > 0) read_fonts(t, fc(kSttbfFfn), lcb(kSttbfFfn));
    if (lcb(kPlfLst) > 0) read_lists(t, fc(kPlfLst), lcb(kPlfLst), fc(kPlfLfo), lcb(kPlfLfo));
    split_paragraphs();
}

void Word97Document::read_pieces(ByteView t, std::uint32_t fc_clx, std::uint32_t lcb_clx) {
    ByteView clx = t.sub(fc_clx, lcb_clx);
    std::size_t pos = 0;
    while (pos < clx.size() && clx.u8(pos) == 0x01) {
        const std::int16_t cb = clx.i16(pos + 1);
        if (cb < 0) throw FormatError("corrupt property modifier in piece table");
        prcs_.push_back(clx.sub(pos + 3, static_cast<std::size_t>(cb)));
        pos += 3 + static_cast<std::size_t>(cb);
    }
    if (pos >= clx.size() || clx.u8(pos) != 0x02) throw FormatError("Word document without piece table");
    const std::uint32_t lcb = clx.u32(pos + 1);
    ByteView plc = clx.sub(pos + 5, lcb);
    // n pieces take n + 1 four-byte positions followed by n eight-byte descriptors, 12n + 4 bytes
    // in all. A 28-byte table holds 2 pieces, with the second descriptor at 4 * 3 + 8 = 20.
    if (plc.size() < 4 || (plc.size() - 4) % 12 != 0) throw FormatError("corrupt piece table");
    const std::size_t n = (plc.size() - 4) / 12;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = plc.u32(4 * i), b = plc.u32(4 * (i + 1));
        // piece_at searches by cp_end and needs these positions to be non-decreasing; equal ones
        // are accepted and give an empty piece.
        if (b < a) throw FormatError("corrupt piece table: positions out of order");
        const std::size_t pcd = 4 * (n + 1) + 8 * i;
        const std::uint32_t raw = plc.u32(pcd + 2);
        const bool compressed = (raw & 0x40000000u) != 0;
        std::uint32_t fc = raw & 0x3FFFFFFFu;
        // A compressed piece stores one byte per character and twice its real offset: raw
        // 0x40000800 leaves 0x800 after the mask and so starts at byte 0x400.
        if (compressed) fc /= 2;
        pieces_.push_back({a, b, fc, compressed, plc.u16(pcd + 6)});
    }
}

// Builds text_ so that its index is the character position, which the other methods rely on.
void Word97Document::read_text(std::uint32_t ccp_text) {
    // The size cap also keeps 2u * count further down within 32 bits.
    if (ccp_text > word_.size() || ccp_text > kMaxTextChars) throw FormatError("document text larger than its stream");
    ByteView w(word_.data(), word_.size());
    text_.reserve(ccp_text);
    for (const Piece& p : pieces_) {
        if (p.cp_start >= ccp_text) break;
        if (p.cp_start != text_.size()) throw FormatError("corrupt piece table: gap in the text");
        const std::uint32_t count = std::min(p.cp_end, ccp_text) - p.cp_start;
        if (p.compressed) {
            ByteView bytes = w.sub(p.fc, count);
            for (std::uint32_t i = 0; i < count; ++i) text_.push_back(from_cp1252(bytes.u8(i)));
        } else {
            ByteView bytes = w.sub(p.fc, 2u * count);
            for (std::uint32_t i = 0; i < count; ++i) text_.push_back(static_cast<char16_t>(bytes.u16(2 * i)));
        }
    }
    if (text_.size() != ccp_text) throw FormatError("piece table does not cover the document text");
}

// Gathers the property runs of paragraphs (into papx_) or characters (into chpx_) from the
// 512-byte pages the table names. A page that doesn't fit is skipped, which leaves its range
// without a run, a case the lookups handle.
void Word97Document::read_fkps(ByteView t, std::uint32_t fc, std::uint32_t lcb, bool para) {
    if (lcb < 4) return;
    ByteView plc = t.sub(fc, lcb);
    const std::size_t n = (plc.size() - 4) / 8;
    // A set, so a page named by several entries is read once and its runs aren't stored twice.
    std::set<std::uint32_t> pages;
    for (std::size_t i = 0; i < n; ++i) pages.insert(plc.u32(4 * (n + 1) + 4 * i) & 0x3FFFFF);
    ByteView w(word_.data(), word_.size());
    auto& out = para ? papx_ : chpx_;
    for (std::uint32_t pn : pages) {
        if (!w.contains(static_cast<std::size_t>(pn) * kPage, kPage)) continue;
        ByteView page = w.sub(static_cast<std::size_t>(pn) * kPage, kPage);
        const std::uint8_t crun = page.u8(kPage - 1);
        const std::size_t entry = para ? 13 : 1;
        // The crun + 1 offsets and the crun entries must fit before the count in the last byte: 20
        // paragraph runs need 84 + 260 = 344 bytes, while 30 would need 514 and the page is
        // skipped.
        if (4u * (crun + 1) + entry * crun > kPage - 1) continue;
        for (std::size_t i = 0; i < crun; ++i) {
            FkpRun run{page.u32(4 * i), page.u32(4 * (i + 1)), {}, 0};
            if (run.fc_end <= run.fc_start) continue;
            // Entries store half the offset, since one byte can't reach the whole page: 200 means
            // byte 400. Zero means no properties, and the run is still stored, with istd 0 and an
            // empty grpprl.
            const std::size_t off = 2u * page.u8(4 * (crun + 1) + entry * i);
            if (off != 0 && off < kPage - 1) {
                if (para) {
                    // A non-zero first byte gives 2 * len - 1 bytes, so 5 means 9. A zero byte
                    // means the next one holds the count, and 6 there means 12 bytes.
                    std::size_t len = page.u8(off);
                    std::size_t start = off + 1;
                    if (len == 0) {
                        len = 2u * page.u8(off + 1);
                        start = off + 2;
                    } else {
                        len = 2 * len - 1;
                    }
                    ByteView papx = page.clamp(start, len);
                    if (papx.size() >= 2) {
                        run.istd = papx.u16(0);
                        run.grpprl = papx.sub(2, papx.size() - 2);
                    }
                } else {
                    run.grpprl = page.clamp(off + 1, page.u8(off));
                }
            }
            out.push_back(run);
        }
    }
    std::sort(out.begin(), out.end(), [](const FkpRun& a, const FkpRun& b) { return a.fc_start < b.fc_start; });
}

// Fills styles_ with one entry per slot, empty or damaged ones included, because a style is
// addressed by its index.
void Word97Document::read_styles(ByteView t, std::uint32_t fc, std::uint32_t lcb) {
    ByteView stsh = t.sub(fc, lcb);
    const std::uint16_t cb_stshi = stsh.u16(0);
    ByteView stshi = stsh.sub(2, cb_stshi);
    const std::uint16_t cstd = stshi.u16(0);
    const std::uint16_t cb_base = stshi.u16(2);
    if (stshi.contains(12, 2)) default_ftc_ = stshi.u16(12);
    std::size_t pos = 2 + cb_stshi;
    for (std::uint16_t i = 0; i < cstd && stsh.contains(pos, 2); ++i) {
        const std::uint16_t cb = stsh.u16(pos);
        pos += 2;
        Style st;
        if (cb > 0 && stsh.contains(pos, cb)) {
            ByteView s = stsh.sub(pos, cb);
            try {
                st.stk = s.u16(2) & 0x0F;
                st.base = s.u16(2) >> 4;
                const std::uint16_t cupx = s.u16(4) & 0x0F;
                std::size_t p = cb_base;
                const std::uint16_t cch = s.u16(p);
                for (std::size_t k = 0; k < cch; ++k) st.name.push_back(static_cast<char16_t>(s.u16(p + 2 + 2 * k)));
                // Skips the count, the characters and a terminating null: with cb_base 10 and 6
                // characters, p moves to 10 + 2 + 14 = 26.
                p += 2 + 2u * (cch + 1);
                std::vector<ByteView> upx;
                for (std::uint16_t u = 0; u < cupx && u < 3; ++u) {
                    if (p % 2) ++p;
                    const std::uint16_t cb_upx = s.u16(p);
                    upx.push_back(s.sub(p + 2, cb_upx));
                    p += 2 + cb_upx;
                }
                // Kind 1 carries paragraph properties, then character properties; the first 2
                // bytes of the paragraph block precede its sprms and are dropped. Kind 2 carries
                // character properties alone. They are assigned after the blocks have been read,
                // so a failure above leaves them empty.
                if (st.stk == 1 && upx.size() >= 2) {
                    st.papx = upx[0].size() >= 2 ? upx[0].sub(2, upx[0].size() - 2) : ByteView{};
                    st.chpx = upx[1];
                } else if (st.stk == 2 && !upx.empty()) {
                    st.chpx = upx[0];
                }
                st.present = true;
            } catch (const FormatError&) {
                // A damaged style keeps what was read; paragraphs fall back to defaults.
                st.present = !st.name.empty();
            }
        }
        styles_.push_back(std::move(st));
        pos += cb;
    }
}

// Computes each style's full properties by applying its chain of parents root first, so a nearer
// style overrides a farther one. For style 5 based on 1 based on 0, the order is 0, 1, 5. An
// absent style has an empty chain and gets the defaults.
void Word97Document::resolve_styles() {
    CharProps base_chp;
    base_chp.ftc_ascii = default_ftc_;
    style_pap_.assign(styles_.size(), ParaProps{});
    style_chp_.assign(styles_.size(), base_chp);
    for (std::size_t i = 0; i < styles_.size(); ++i) {
        // The chain from this style up to its root, cut at a repeat.
        std::vector<std::size_t> chain;
        std::vector<bool> seen(styles_.size(), false);
        for (std::size_t cur = i; cur < styles_.size() && !seen[cur] && styles_[cur].present; cur = styles_[cur].base) {
            seen[cur] = true;
            chain.push_back(cur);
        }
        ParaProps pap;
        CharProps chp = base_chp;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            apply_para_sprms(pap, styles_[*it].papx);
            // A copy from before this style's sprms, since chp changes while they are applied;
            // apply_char_sprms takes the inherited values as a separate argument.
            const CharProps parent = chp;
            apply_char_sprms(chp, parent, styles_[*it].chpx);
        }
        pap.istd = static_cast<std::uint16_t>(i);
        style_pap_[i] = pap;
        style_chp_[i] = chp;
    }
}

// Fills fonts_ so that its index is the ftc that font_name takes. An entry too short for a name
// still adds an empty string, which keeps later indexes right.
void Word97Document::read_fonts(ByteView t, std::uint32_t fc, std::uint32_t lcb) {
    ByteView sttb = t.sub(fc, lcb);
    const std::uint16_t count = sttb.u16(0);
    std::size_t pos = 4;
    for (std::uint16_t i = 0; i < count && sttb.contains(pos, 1); ++i) {
        const std::size_t size = static_cast<std::size_t>(sttb.u8(pos)) + 1;
        ByteView ffn = sttb.clamp(pos, size);
        std::u16string name;
        for (std::size_t p = 40; p + 2 <= ffn.size(); p += 2) {
            const char16_t c = static_cast<char16_t>(ffn.u16(p));
            if (c == 0) break;
            name.push_back(c);
        }
        fonts_.push_back(std::move(name));
        pos += size;
    }
}

void Word97Document::read_lists(ByteView t, std::uint32_t fc_lst, std::uint32_t lcb_lst, std::uint32_t fc_lfo,
                                std::uint32_t lcb_lfo) {
    const std::int16_t count = t.i16(fc_lst);
    if (count < 0 || !t.contains(fc_lst + 2u, 28u * static_cast<std::size_t>(count))) {
        throw FormatError("corrupt list table");
    }
    (void)lcb_lst;
    // The levels of all lists follow the whole header array: with 2 lists they start at fc_lst +
    // 58. Their lengths vary, so each must be read in turn to find the next.
    std::size_t level_pos = fc_lst + 2u + 28u * static_cast<std::size_t>(count);
    for (std::int16_t i = 0; i < count; ++i) {
        const std::size_t at = fc_lst + 2u + 28u * static_cast<std::size_t>(i);
        ListDef def;
        def.lsid = t.i32(at);
        const bool simple = (t.u8(at + 26) & 0x01) != 0;
        const int levels = simple ? 1 : 9;
        for (int l = 0; l < levels; ++l) def.levels.push_back(read_level(t, level_pos));
        lists_.push_back(std::move(def));
    }
    if (lcb_lfo < 4) return;
    const std::int32_t lfo_count = t.i32(fc_lfo);
    if (lfo_count < 0 || !t.contains(fc_lfo + 4u, 16u * static_cast<std::size_t>(lfo_count))) {
        throw FormatError("corrupt list override table");
    }
    std::vector<std::uint8_t> level_counts;
    for (std::int32_t i = 0; i < lfo_count; ++i) {
        const std::size_t at = fc_lfo + 4u + 16u * static_cast<std::size_t>(i);
        ListOverride lfo;
        lfo.lsid = t.i32(at);
        level_counts.push_back(t.u8(at + 12));
        overrides_.push_back(std::move(lfo));
    }
    // The override levels follow the array; a damaged tail keeps the overrides
    // read so far without their levels.
    std::size_t pos = fc_lfo + 4u + 16u * static_cast<std::size_t>(lfo_count);
    try {
        for (std::int32_t i = 0; i < lfo_count; ++i) {
            pos += 4;  // cp
            for (std::uint8_t l = 0; l < level_counts[i]; ++l) {
                OverrideLevel ol;
                ol.start_at = t.i32(pos);
                const std::uint32_t bits = t.u32(pos + 4);
                pos += 8;
                // With bits 0x31, ilvl is 1, start_at_set is true and a full level definition
                // follows at pos; read_level then moves pos past it.
                ol.ilvl = bits & 0x0F;
                ol.start_at_set = (bits & 0x10) != 0;
                if (bits & 0x20) ol.level = read_level(t, pos);
                overrides_[i].levels.push_back(std::move(ol));
            }
        }
    } catch (const FormatError&) {}
}

const Word97Document::Piece* Word97Document::piece_at(std::uint32_t cp) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), cp,
                               [](std::uint32_t v, const Piece& p) { return v < p.cp_end; });
    if (it == pieces_.end() || cp < it->cp_start) return nullptr;
    return &*it;
}

const Word97Document::FkpRun* Word97Document::papx_at(std::uint32_t fc) const {
    auto it = std::upper_bound(papx_.begin(), papx_.end(), fc,
                               [](std::uint32_t v, const FkpRun& r) { return v < r.fc_start; });
    while (it != papx_.begin()) {
        --it;
        if (fc >= it->fc_start && fc < it->fc_end) return &*it;
        if (it->fc_end <= fc) break;
    }
    return nullptr;
}

// Only a prm with its low bit set refers to prcs_: 5 gives index 2. An even prm or an index past
// the end gives an empty view.
ByteView Word97Document::piece_grpprl(const Piece& p) const {
    if ((p.prm & 1) == 0) return {};
    const std::size_t index = p.prm >> 1;
    return index < prcs_.size() ? prcs_[index] : ByteView{};
}

// A kPHugePapx sprm holds a 4-byte offset into data_, where a 16-bit length precedes the
// properties. The first such sprm decides; an offset outside the stream gives an empty view.
ByteView Word97Document::huge_papx(ByteView grpprl) const {
    for (const Sprm& s : split_grpprl(grpprl)) {
        if (s.code != sprm::kPHugePapx || s.operand.size() < 4) continue;
        ByteView data(data_.data(), data_.size());
        const std::uint32_t at = s.operand.u32(0);
        if (!data.contains(at, 2)) return {};
        return data.clamp(at + 2u, data.u16(at));
    }
    return {};
}

// Cuts the text after each paragraph mark, cell mark or page break, and after the last character
// even without one: "ab", 0x0D, "cd" gives [0, 3) and [3, 5).
void Word97Document::split_paragraphs() {
    std::uint32_t start = 0;
    const auto n = static_cast<std::uint32_t>(text_.size());
    for (std::uint32_t cp = 0; cp < n; ++cp) {
        const char16_t c = text_[cp];
        if (c != 0x0D && c != 0x07 && c != 0x0C && cp + 1 != n) continue;
        Paragraph para{start, cp + 1, {}};
        // Properties belong to the closing mark, so its position cp selects the run, not the
        // paragraph's start.
        if (const Piece* piece = piece_at(cp)) {
            const std::uint32_t fc = piece->fc + (cp - piece->cp_start) * (piece->compressed ? 1u : 2u);
            std::uint16_t istd = 0;
            ByteView grpprl;
            if (const FkpRun* run = papx_at(fc)) {
                istd = run->istd;
                grpprl = run->grpprl;
            }
            para.pap = istd < style_pap_.size() ? style_pap_[istd] : ParaProps{};
            para.pap.istd = istd;
            // Row properties aren't inherited from the style; they come from the sprms applied
            // next.
            para.pap.row = RowProps{};
            // Later calls override earlier ones: direct properties, then the Data stream's, then
            // the piece's modifier.
            apply_para_sprms(para.pap, grpprl);
            if (ByteView huge = huge_papx(grpprl); !huge.empty()) apply_para_sprms(para.pap, huge);
            apply_para_sprms(para.pap, piece_grpprl(*piece));
        }
        paragraphs_.push_back(std::move(para));
        start = cp + 1;
    }
}

// Splits [cp_start, cp_end) at piece and character-run borders. All results use the style of the
// paragraph holding cp_start, so call it for one paragraph at a time. It stops early if no piece
// covers a position.
std::vector<Run> Word97Document::runs(std::uint32_t cp_start, std::uint32_t cp_end) const {
    std::vector<Run> out;
    cp_end = std::min<std::uint32_t>(cp_end, static_cast<std::uint32_t>(text_.size()));
    // The paragraph's style gives the base properties of its characters.
    const Paragraph* para = nullptr;
    auto pit = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), cp_start,
                                [](std::uint32_t v, const Paragraph& p) { return v < p.cp_end; });
    if (pit != paragraphs_.end()) para = &*pit;
    CharProps style;
    style.ftc_ascii = default_ftc_;
    if (para && para->pap.istd < style_chp_.size()) style = style_chp_[para->pap.istd];

    std::uint32_t cp = cp_start;
    while (cp < cp_end) {
        const Piece* piece = piece_at(cp);
        if (!piece) break;
        const std::uint32_t piece_end = std::min(piece->cp_end, cp_end);
        const std::uint32_t cs = piece->compressed ? 1u : 2u;
        auto fc_of = [&](std::uint32_t c) { return piece->fc + (c - piece->cp_start) * cs; };
        while (cp < piece_end) {
            const std::uint32_t fc = fc_of(cp);
            auto it = std::upper_bound(chpx_.begin(), chpx_.end(), fc,
                                       [](std::uint32_t v, const FkpRun& r) { return v < r.fc_start; });
            const FkpRun* hit = nullptr;
            if (it != chpx_.begin() && fc < std::prev(it)->fc_end) hit = &*std::prev(it);
            // Where no run covers fc, the stretch up to the next run's start gets no direct
            // properties. UINT32_MAX means no later run, and then the piece's end is the limit.
            std::uint32_t next_fc = hit ? hit->fc_end : (it != chpx_.end() ? it->fc_start : UINT32_MAX);
            std::uint32_t run_end = piece_end;
            if (next_fc != UINT32_MAX && next_fc > fc) {
                // Rounds up, so a border inside a 2-byte character includes it: 5 bytes left give
                // (5 + 1) / 2 = 3 characters. The 64-bit sum can't wrap.
                const std::uint64_t chars = (static_cast<std::uint64_t>(next_fc - fc) + cs - 1) / cs;
                run_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_end, cp + chars));
            }
            Run run{cp, run_end, style};
            if (hit) {
                // The whole list is searched for a character style first, so the style goes under
                // the direct properties wherever its sprm stands among them.
                for (const Sprm& s : split_grpprl(hit->grpprl)) {
                    // A character style lays its own properties under the direct ones.
                    if (s.code == sprm::kCIstd && s.operand.size() >= 2) {
                        const std::uint16_t cs_istd = s.operand.u16(0);
                        if (cs_istd < styles_.size() && cs_istd != 10) {
                            apply_char_sprms(run.chp, style, styles_[cs_istd].chpx);
                        }
                    }
                }
                apply_char_sprms(run.chp, style, hit->grpprl);
            }
            apply_char_sprms(run.chp, style, piece_grpprl(*piece));
            out.push_back(run);
            cp = std::max(run_end, cp + 1);
        }
    }
    return out;
}

std::u16string Word97Document::text_of(std::uint32_t cp_start, std::uint32_t cp_end) const {
    cp_end = std::min<std::uint32_t>(cp_end, static_cast<std::uint32_t>(text_.size()));
    // Also covers a start past the end of the text, for which substr would throw.
    if (cp_start >= cp_end) return {};
    return text_.substr(cp_start, cp_end - cp_start);
}

std::optional<std::u16string> Word97Document::style_name(std::uint16_t istd) const {
    if (istd >= styles_.size() || !styles_[istd].present) return std::nullopt;
    return styles_[istd].name;
}

std::optional<std::u16string> Word97Document::font_name(std::uint16_t ftc) const {
    if (ftc >= fonts_.size()) return std::nullopt;
    return fonts_[ftc];
}

const ListOverride* Word97Document::list_override(std::int32_t ilfo) const {
    // ilfo counts from 1, so 1 is overrides_[0]; zero, negative and too large values give null.
    if (ilfo < 1 || static_cast<std::size_t>(ilfo) > overrides_.size()) return nullptr;
    return &overrides_[static_cast<std::size_t>(ilfo) - 1];
}

const ListDef* Word97Document::list(std::int32_t lsid) const {
    // If an lsid occurs twice, the first list wins.
    for (const ListDef& d : lists_) {
        if (d.lsid == lsid) return &d;
    }
    return nullptr;
}

}  // namespace libfendrel::doc
