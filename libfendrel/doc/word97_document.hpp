/*
 * Declares the document model that the constructor fills once and the const methods then query.
 * Formatting comes from passing a paragraph's character range to runs, which works the runs out
 * anew on each call. List definitions are reached in two steps: list_override gives an lsid, and
 * list finds the definition by it. The pointers and references handed out refer to the object's
 * own members, so they end with the object.
 */
#pragma once
// Read-only model of a Word 97-2003 binary document: the main text, its
// paragraphs and character runs with resolved properties, the style sheet,
// the font table and the list tables. Every structure is bounds-checked;
// damage raises FormatError from the constructor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/byte_view.hpp"
#include "doc/word97_properties.hpp"

namespace libfendrel::doc {

struct Paragraph {
    std::uint32_t cp_start = 0;
    std::uint32_t cp_end = 0;  // exclusive; the last character is the mark
    ParaProps pap;
};

struct Run {
    std::uint32_t cp_start = 0;
    std::uint32_t cp_end = 0;
    CharProps chp;
};

struct ListLevelDef {
    std::int32_t start_at = 0;
    std::uint8_t nfc = 0;
    std::uint8_t flags = 0;  // 0x04 legal, 0x08 no restart
    std::uint8_t placeholders[9] = {};
    std::uint8_t restart_limit = 0;
    std::u16string number_text;

    bool legal() const { return (flags & 0x04) != 0; }
    bool no_restart() const { return (flags & 0x08) != 0; }
};

// levels holds 1 entry for a simple list and 9 otherwise, so check its size before indexing by
// level.
struct ListDef {
    std::int32_t lsid = 0;
    std::vector<ListLevelDef> levels;
};

struct OverrideLevel {
    std::int32_t start_at = 0;
    std::uint8_t ilvl = 0;
    bool start_at_set = false;
    // Set only when the override brings a full definition of its own; start_at and start_at_set
    // are filled either way.
    std::optional<ListLevelDef> level;
};

struct ListOverride {
    std::int32_t lsid = 0;
    std::vector<OverrideLevel> levels;
};

class Word97Document {
public:
    explicit Word97Document(ByteView file);

    // Main-document text; index = character position.
    const std::u16string& text() const { return text_; }
    const std::vector<Paragraph>& paragraphs() const { return paragraphs_; }
    std::vector<Run> runs(std::uint32_t cp_start, std::uint32_t cp_end) const;
    std::u16string text_of(std::uint32_t cp_start, std::uint32_t cp_end) const;

    std::optional<std::u16string> style_name(std::uint16_t istd) const;
    std::optional<std::u16string> font_name(std::uint16_t ftc) const;

    const ListOverride* list_override(std::int32_t ilfo) const;  // 1-based
    const ListDef* list(std::int32_t lsid) const;

private:
    struct Piece {
        // cp counts characters of the text, while fc is a byte offset into word_, already halved
        // for a compressed piece.
        std::uint32_t cp_start, cp_end, fc;
        bool compressed;
        std::uint16_t prm;
    };
    struct FkpRun {
        std::uint32_t fc_start, fc_end;
        ByteView grpprl;
        std::uint16_t istd;
    };
    struct Style {
        bool present = false;
        std::u16string name;
        std::uint8_t stk = 0;
        // The largest 12-bit index: a parent that the style sheet doesn't reach ends the chain in
        // resolve_styles.
        std::uint16_t base = 0x0FFF;
        ByteView papx;
        ByteView chpx;
    };

    void read_pieces(ByteView table, std::uint32_t fc_clx, std::uint32_t lcb_clx);
    void read_text(std::uint32_t ccp_text);
    void read_fkps(ByteView table, std::uint32_t fc, std::uint32_t lcb, bool para);
    void read_styles(ByteView table, std::uint32_t fc, std::uint32_t lcb);
    void read_fonts(ByteView table, std::uint32_t fc, std::uint32_t lcb);
    void read_lists(ByteView table, std::uint32_t fc_lst, std::uint32_t lcb_lst, std::uint32_t fc_lfo,
                    std::uint32_t lcb_lfo);
    void split_paragraphs();
    void resolve_styles();

    const Piece* piece_at(std::uint32_t cp) const;
    const FkpRun* papx_at(std::uint32_t fc) const;
    ByteView piece_grpprl(const Piece& p) const;
    ByteView huge_papx(ByteView grpprl) const;

    std::vector<std::uint8_t> word_;
    std::vector<std::uint8_t> table_;
    std::vector<std::uint8_t> data_;
    std::vector<Piece> pieces_;
    // Kept in file order, since piece_grpprl indexes it by number.
    std::vector<ByteView> prcs_;
    // Both run lists are sorted by fc_start, which the binary searches in papx_at and runs need.
    std::vector<FkpRun> papx_;
    std::vector<FkpRun> chpx_;
    std::vector<Style> styles_;
    // Parallel to styles_: the same index gives the style and its resolved properties.
    std::vector<ParaProps> style_pap_;
    std::vector<CharProps> style_chp_;
    std::uint16_t default_ftc_ = 0;
    std::vector<std::u16string> fonts_;
    std::vector<ListDef> lists_;
    std::vector<ListOverride> overrides_;
    std::u16string text_;
    std::vector<Paragraph> paragraphs_;
};

}  // namespace libfendrel::doc
