#include "html/html_extractor.hpp"

#include <optional>

#include "dispatch/walkers.hpp"
#include "html/html_dom.hpp"
#include "model/utf8.hpp"

namespace libfendrel::html {
namespace {

struct Match {
    std::size_t start, end;
};

std::optional<Match> next_match(CutPattern pattern, const std::string& text, std::size_t from) {
    if (pattern == CutPattern::block_openings) {
        static const char* const kOpenings[] = {"<h1", "<h2", "<h3", "<h4", "<h5", "<div", "<p"};
        for (std::size_t i = text.find('<', from); i != std::string::npos; i = text.find('<', i + 1)) {
            for (const char* o : kOpenings) {
                const std::string_view ov(o);
                if (text.compare(i, ov.size(), ov) == 0) return Match{i, i + ov.size()};
            }
        }
        return std::nullopt;
    }
    // "<img" up to the first ">" on the same line. Every "<img" before the line break or
    // end that stopped a scan would stop at the same place, so the search goes on from
    // there and reads the text once.
    for (std::size_t i = text.find("<img", from); i != std::string::npos;) {
        std::size_t j = i + 4;
        while (j < text.size() && text[j] != '>') {
            if (text.compare(j, 2, "\xC2\x85") == 0 || text.compare(j, 3, "\xE2\x80\xA8") == 0 ||
                text.compare(j, 3, "\xE2\x80\xA9") == 0) {
                break;
            }
            ++j;
        }
        if (j >= text.size()) return std::nullopt;
        if (text[j] == '>') return Match{i, j + 1};
        i = text.find("<img", j);
    }
    return std::nullopt;
}

std::vector<std::string> read_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
    return s.substr(a, b - a);
}

// Splits at the two characters backslash and n, dropping trailing empty parts.
std::vector<std::string> split_escaped_newlines(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = line.find("\\n"); at != std::string::npos; at = line.find("\\n", start)) {
        parts.push_back(line.substr(start, at - start));
        start = at + 2;
    }
    parts.push_back(line.substr(start));
    if (parts.size() > 1) {
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

std::string identifier_of(const HtmlDom& dom) {
    const auto names = dom.element_names();
    if (names.size() < 5) return {};
    static const char* const kOrder[] = {"h1", "h2", "h3", "h4", "h5", "code", "img", "li", "p"};
    for (const char* key : kOrder) {
        for (std::size_t i = 4; i < names.size(); ++i) {
            if (names[i] == key) return key;
        }
    }
    return {};
}

std::string type_of(const std::string& identifier) {
    if (identifier.size() == 2 && identifier[0] == 'h') return "title";
    if (identifier == "code") return "code";
    if (identifier == "img") return "image";
    return "paragraph";
}

Element record(std::string type, std::string text, std::string identifier, std::string original) {
    Element e;
    e.type = std::move(type);
    e.text = std::move(text);
    e.fontSize = -1.0f;
    e.bold = false;
    e.autoNumbering = false;
    e.details = HtmlFields{std::move(identifier), std::move(original)};
    return e;
}

Element parse_table(const std::vector<std::string>& pieces, const std::vector<std::string>& pending) {
    std::string buffer;
    for (const auto& p : pieces) {
        if (starts_with(p, "<thead")) continue;
        if (starts_with(p, "<th") || starts_with(p, "<td")) {
            buffer += HtmlDom::parse(p).text() + "\t";
        } else if (starts_with(p, "<tr")) {
            buffer += "\n";
        }
    }
    return record("table", trim(buffer), "table", join(pending, "\n"));
}

Element parse_code(const std::vector<std::string>& pieces, const std::vector<std::string>& pending) {
    std::string buffer;
    for (const auto& p : pieces) buffer += HtmlDom::parse(p).text() + "\n";
    return record("code", trim(buffer), "code", join(pending, "\n"));
}

class Extractor {
public:
    void piece(const std::string& p) {
        pending_.push_back(p);
        // Tables: collected from their opening piece to the piece that closes
        // them ("</table>") or the next opening, whichever comes first.
        if (starts_with(p, "<table") || table_open_) {
            table_.push_back(p);
            const bool opening = starts_with(p, "<table");
            if (opening && !table_open_) {
                table_open_ = true;
                if (p.find("</table>") == std::string::npos) return;
            } else if (!opening && p.find("</table>") == std::string::npos) {
                return;
            }
            close_table();
            return;
        }
        if (starts_with(p, "<img")) {
            const HtmlDom dom = HtmlDom::parse(p);
            const std::string src = dom.first_attribute("img", "src");
            std::string original = p;
            if (!starts_with(src, "http") && !src.empty()) {
                std::string replaced;
                std::size_t start = 0;
                for (std::size_t at = original.find(src); at != std::string::npos; at = original.find(src, start)) {
                    replaced += original.substr(start, at - start) + "http:" + src;
                    start = at + src.size();
                }
                original = replaced + original.substr(start);
            } else if (src.empty()) {
                // Replacing the empty text puts "http:" between every character.
                std::string replaced = "http:";
                for (char c : p) replaced += std::string(1, c) + "http:";
                original = replaced;
            }
            results_.push_back(record("image", src, "img", original));
            pending_.pop_back();
            return;
        }
        const HtmlDom dom = HtmlDom::parse(p);
        const std::string visible = dom.text();
        if (visible.empty()) return;
        const std::string id = identifier_of(dom);
        if (id == "code") {
            if (!code_open_) {
                code_.push_back(p);
                code_open_ = true;
                return;
            }
            results_.push_back(parse_code(code_, pending_));
            code_.clear();
            pending_.clear();
            code_open_ = false;
        } else if (code_open_) {
            code_.push_back(p);
            return;
        }
        results_.push_back(record(type_of(id), visible, id.empty() ? "p" : id, join(pending_, "\n")));
        pending_.clear();
    }

    // A block still open when the input ends keeps its content.
    Elements finish() {
        if (code_open_) results_.push_back(parse_code(code_, pending_));
        if (table_open_) results_.push_back(parse_table(table_, pending_));
        return std::move(results_);
    }

private:
    void close_table() {
        results_.push_back(parse_table(table_, pending_));
        table_.clear();
        pending_.clear();
        table_open_ = false;
    }

    Elements results_;
    std::vector<std::string> pending_;
    std::vector<std::string> table_;
    std::vector<std::string> code_;
    bool table_open_ = false;
    bool code_open_ = false;
};

}  // namespace

std::vector<std::string> split_sentence(CutPattern pattern, const std::string& text, SplitMode mode) {
    std::vector<Match> matches;
    for (auto m = next_match(pattern, text, 0); m; m = next_match(pattern, text, m->end)) matches.push_back(*m);
    if (matches.empty()) return {text};
    std::vector<std::string> out;
    if (matches[0].start > 0) out.push_back(text.substr(0, matches[0].start));
    if (mode == SplitMode::separate) {
        for (std::size_t i = 0; i + 1 < matches.size(); ++i) {
            out.push_back(text.substr(matches[i].start, matches[i].end - matches[i].start));
            out.push_back(text.substr(matches[i].end, matches[i + 1].start - matches[i].end));
        }
        const Match& last = matches.back();
        out.push_back(text.substr(last.start, last.end - last.start));
        out.push_back(text.substr(last.end));
    } else if (mode == SplitMode::back) {
        for (std::size_t i = 0; i + 1 < matches.size(); ++i) {
            out.push_back(text.substr(matches[i].start, matches[i + 1].end - matches[i].start));
        }
        out.push_back(text.substr(matches.back().start));
    }
    return out;
}

Elements extract_html(std::string_view source) {
    Extractor ex;
    for (const std::string& raw_line : read_lines(replace_invalid_utf8(source, "\xEF\xBF\xBD"))) {
        for (const std::string& part : split_escaped_newlines(trim(raw_line))) {
            for (const std::string& piece : split_sentence(CutPattern::block_openings, part, SplitMode::back)) {
                for (const std::string& p : split_sentence(CutPattern::img_tags, piece, SplitMode::separate)) {
                    ex.piece(p);
                }
            }
        }
    }
    return ex.finish();
}

}  // namespace libfendrel::html

namespace libfendrel {

WalkResult parse_html_file(Bytes document) {
    try {
        return html::extract_html(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
    } catch (const std::exception& e) {
        return tl::unexpected(ParseFailure{std::string(e.what())});
    }
}

}  // namespace libfendrel
