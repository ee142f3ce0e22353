#include "model/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "model/utf8.hpp"

namespace libfendrel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A key as it is written after a value before it, `,"name":`, made when compiled: a
// record writes a score of keys.
struct Key {
    template <std::size_t N>
    consteval Key(const char (&name)[N]) : size(N + 3) {  // implicit: keys are written as literals
        static_assert(N + 3 <= sizeof text);
        text[0] = ',';
        text[1] = '"';
        for (std::size_t i = 0; i + 1 < N; ++i) text[i + 2] = name[i];
        text[N + 1] = '"';
        text[N + 2] = ':';
    }
    char text[32]{};
    std::size_t size;
};

class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    std::string& key(const Key& name) {
        out_.append(name.text + (first_ ? 1 : 0), name.size - (first_ ? 1 : 0));
        first_ = false;
        return out_;
    }

    void text(const Key& name, const std::optional<std::string>& v) {
        auto& o = key(name);
        if (v) append_json_string(o, *v);
        else o += "null";
    }
    void number(const Key& name, const std::optional<float>& v) {
        auto& o = key(name);
        if (v) append_json_float(o, *v);
        else o += "null";
    }
    void number(const Key& name, const std::optional<std::int32_t>& v) {
        auto& o = key(name);
        if (!v) {
            o += "null";
            return;
        }
        char digits[16];
        o.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, *v).ptr - digits));
    }
    void flag(const Key& name, const std::optional<bool>& v) {
        auto& o = key(name);
        if (v) o += *v ? "true" : "false";
        else o += "null";
    }

private:
    std::string& out_;
    bool first_ = true;
};

void append_cell(std::string& out, const CellMeta& c) {
    ObjectWriter w(out);
    w.text("text", c.text);
    w.number("size", c.size);
    w.flag("bold", c.bold);
    w.text("alignment", c.alignment);
    w.text("type", c.type);
    w.number("columnIdx", c.columnIdx);
    w.number("rowInx", c.rowInx);
    w.text("fontName", c.fontName);
    w.text("horizontalAlignment", c.horizontalAlignment);
    w.text("verticalAlignment", c.verticalAlignment);
    w.text("style", c.style);
    w.flag("italics", c.italics);
    w.number("rowSpan", c.rowSpan);
    w.number("colSpan", c.colSpan);
    w.number("x0", c.x0);
    w.number("y0", c.y0);
    w.number("x1", c.x1);
    w.number("y1", c.y1);
}

void append_table(std::string& out, const TableInfo& t) {
    ObjectWriter w(out);
    auto& o = w.key("cells");
    if (t.cells) {
        o += '[';
        for (std::size_t r = 0; r < t.cells->size(); ++r) {
            if (r) o += ',';
            o += '[';
            const auto& row = (*t.cells)[r];
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c) o += ',';
                append_cell(o, row[c]);
            }
            o += ']';
        }
        o += ']';
    } else {
        o += "null";
    }
    w.text("text", t.text);
    w.number("tableIdx", t.tableIdx);
    w.text("tableName", t.tableName);
}

void append_element(std::string& out, const Element& e) {
    ObjectWriter w(out);
    w.text("type", e.type);
    w.text("text", e.text);
    w.number("fontSize", e.fontSize);
    w.text("fontName", e.fontName);
    w.flag("bold", e.bold);
    auto& o = w.key("tableInfoDTO");
    if (e.tableInfoDTO) append_table(o, *e.tableInfoDTO);
    else o += "null";
    w.flag("autoNumbering", e.autoNumbering);
    w.number("index", e.index);
    w.number("pageNo", e.pageNo);
    if (const auto* pdf = e.pdf()) {
        w.number("pageHeight", pdf->pageHeight);
        w.number("pageWidth", pdf->pageWidth);
    } else {
        append_json_float(w.key("pageHeight"), e.pageHeight);
        append_json_float(w.key("pageWidth"), e.pageWidth);
    }
    w.flag("hasPageBreak", e.hasPageBreak);
    if (const auto* pdf = e.pdf()) {
        w.number("x0", pdf->x0);
        w.number("y0", pdf->y0);
        w.number("x1", pdf->x1);
        w.number("y1", pdf->y1);
        w.number("pageRotation", pdf->pageRotation);
        w.text("alignment", pdf->alignment);
        append_json_float(w.key("rotation"), pdf->rotation);
    } else if (const auto* word = e.word()) {
        w.text("alignment", word->alignment);
        w.text("style", word->style);
        w.number("indent", word->indent);
    }
}

}  // namespace

void append_json_float(std::string& out, float value) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    if (value == 0.0f) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // A whole number below 10^7 (a page's size, many font sizes and positions): its
    // shortest digits are its own, written without the scientific form's round trip.
    if (std::fabs(value) < 1.0e7f && value == std::trunc(value)) {
        char text[16];
        char* o = std::to_chars(text, text + sizeof text, static_cast<std::int32_t>(value)).ptr;
        *o++ = '.';
        *o++ = '0';
        out.append(text, static_cast<std::size_t>(o - text));
        return;
    }
    // Shortest digits that read back to the same float, as d.ddde±x; written whole, at
    // once (a page's records write several numbers each).
    char sci[48];
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    char text[64];
    char* o = text;
    if (*p == '-') *o++ = *p++;
    char digits[16];
    std::size_t n = 0;
    const char* e = p;
    for (; *e != 'e'; ++e) {
        if (*e != '.') digits[n++] = *e;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exponent);
    const auto put = [&o](const char* from, std::size_t count) { o = std::copy(from, from + count, o); };
    const auto zeros = [&o](std::size_t count) { o = std::fill_n(o, count, '0'); };

    if (exponent >= -3 && exponent < 7) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (n <= int_len) {
                put(digits, n);
                zeros(int_len - n);
                put(".0", 2);
            } else {
                put(digits, int_len);
                *o++ = '.';
                put(digits + int_len, n - int_len);
            }
        } else {
            put("0.", 2);
            zeros(static_cast<std::size_t>(-exponent - 1));
            put(digits, n);
        }
    } else {
        *o++ = digits[0];
        *o++ = '.';
        if (n > 1) put(digits + 1, n - 1);
        else *o++ = '0';
        *o++ = 'E';
        o = std::to_chars(o, text + sizeof text, exponent).ptr;
    }
    out.append(text, static_cast<std::size_t>(o - text));
}

void append_json_string(std::string& out, std::string_view utf8) {
    out += '"';
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Copy the run of characters that need no escaping in one go.
        std::size_t run = i;
        while (run < utf8.size()) {
            const auto c = static_cast<unsigned char>(utf8[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(utf8, i, run - i);
        i = run;
        if (i == utf8.size()) break;
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            const auto len = utf8_sequence_length(utf8, i);
            if (len == 0) {
                // No character to write: the same stand-in an unpaired surrogate gets.
                out += '?';
                ++i;
            } else {
                out.append(utf8, i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHexDigits[c >> 4];
                out += kHexDigits[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

std::string to_json(const Element& element) {
    std::string out;
    append_element(out, element);
    return out;
}

std::string to_json(const ParseResult& result) {
    std::string out;
    out.reserve(256 + (result.paragraphs ? result.paragraphs->size() * 420 : 0));
    {
        ObjectWriter w(out);
        append_json_string(w.key("docType"), result.docType);
        auto& o = w.key("paragraphs");
        if (result.paragraphs) {
            o += '[';
            for (std::size_t i = 0; i < result.paragraphs->size(); ++i) {
                if (i) o += ',';
                append_element(o, (*result.paragraphs)[i]);
            }
            o += ']';
        } else {
            o += "null";
        }
        w.key("autoNumbering") += result.autoNumbering ? "true" : "false";
        append_json_string(w.key("docId"), result.docId);
    }
    return out;
}

}  // namespace libfendrel
