/*
 * Builds a flat node list from HTML and reads visible text, element names and attributes from it.
 * Nodes sit in one vector in document order and refer to each other by index: parent, children and
 * next sibling. parse fills it from Gumbo's tree, or through parse_flat when the markup has too
 * many tags. Both link a node to its parent as they append it, and text, element_names and
 * first_attribute then read the finished list.
 */
#include "html/html_dom.hpp"

#include <cctype>
#include <set>

#include <gumbo.h>

namespace libfendrel::html {
namespace {

// Elements whose boundaries separate words in the visible text.
const std::set<std::string, std::less<>>& block_tags() {
    static const std::set<std::string, std::less<>> tags = {
        "html",   "head",    "body",       "frameset",  "script",   "noscript", "style",      "meta",    "link",
        "title",  "frame",   "noframes",   "section",   "nav",      "aside",    "hgroup",     "header",  "footer",
        "p",      "h1",      "h2",         "h3",        "h4",       "h5",       "h6",         "ul",      "ol",
        "pre",    "div",     "blockquote", "hr",        "address",  "figure",   "figcaption", "form",    "fieldset",
        "ins",    "del",     "dl",         "dt",        "dd",       "li",       "table",      "caption", "thead",
        "tfoot",  "tbody",   "colgroup",   "col",       "tr",       "th",       "td",         "video",   "audio",
        "canvas", "details", "menu",       "plaintext", "template", "article",  "main",       "svg",     "math",
        "center", "dir",     "applet",     "marquee",   "listing",  "xmp",      "summary",    "search"};
    return tags;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Tests for a space alone: preserved text ending in a newline does not count, so a block boundary
// after it still adds a space.
bool ends_white(const std::string& s) { return !s.empty() && s.back() == ' '; }

// Appends text with runs of white space reduced to one space. With strip_leading, set when out
// already ends in a space, leading white space is dropped: out "a " and text " b  c" give "a b c".
// Trailing white space stays as one space for the next call to see.
void append_normalised(std::string& out, std::string_view text, bool strip_leading) {
    bool last_white = strip_leading;
    bool reached_non_white = false;
    for (char c : text) {
        if (is_white(c)) {
            if ((strip_leading && !reached_non_white) || last_white) continue;
            out += ' ';
            last_white = true;
        } else {
            out += c;
            last_white = false;
            reached_non_white = true;
        }
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string tag_name(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    // Gumbo has no name for an unknown tag, so the name is cut from the source text. The call
    // narrows this local copy in place, from a whole tag such as My-Tag with its attributes to
    // "My-Tag", which is then lower-cased.
    GumboStringPiece original = el.original_tag;
    gumbo_tag_from_original_text(&original);
    return lower(std::string(original.data, original.length));
}

// Markup with more tags than this is not handed to the HTML5 parser, whose
// cost and stack depth grow with the nesting of unclosed elements.
constexpr std::size_t kMaxParsedTags = 10000;

// Counts each '<' followed by a letter without parsing, so end tags and comment openers are left
// out: a p element holding one b element counts 2.
std::size_t count_start_tags(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
        if (i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 1]))) ++n;
    }
    return n;
}

}  // namespace

// The fallback for oversized markup: tags become empty elements side by side
// under the body, text between them stays; no nesting, linear time.
HtmlDom HtmlDom::parse_flat(std::string_view markup) {
    HtmlDom dom;
    auto add = [&](Kind kind, std::string name, std::string text, std::int32_t parent) {
        Node n;
        n.kind = kind;
        n.name = std::move(name);
        n.text = std::move(text);
        n.parent = parent;
        const auto index = static_cast<std::int32_t>(dom.nodes_.size());
        if (parent >= 0) {
            auto& siblings = dom.nodes_[static_cast<std::size_t>(parent)].children;
            // siblings refers into dom.nodes_, so it must be done with before the push_back below,
            // which may move the nodes.
            if (!siblings.empty()) dom.nodes_[static_cast<std::size_t>(siblings.back())].next_sibling = index;
            siblings.push_back(index);
        }
        dom.nodes_.push_back(std::move(n));
        return index;
    };
    add(Kind::document, "#root", {}, -1);
    const auto html = add(Kind::element, "html", {}, 0);
    add(Kind::element, "head", {}, html);
    const auto body = add(Kind::element, "body", {}, html);
    std::size_t i = 0;
    while (i < markup.size()) {
        const std::size_t lt = markup.find('<', i);
        const std::size_t text_end = lt == std::string_view::npos ? markup.size() : lt;
        if (text_end > i) add(Kind::text, {}, std::string(markup.substr(i, text_end - i)), body);
        if (lt == std::string_view::npos) break;
        const std::size_t gt = markup.find('>', lt);
        const std::string_view tag =
            markup.substr(lt + 1, (gt == std::string_view::npos ? markup.size() : gt) - lt - 1);
        if (!tag.empty() && std::isalpha(static_cast<unsigned char>(tag[0]))) {
            std::size_t end = 0;
            while (end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[end])) || tag[end] == '-')) ++end;
            const std::string name = lower(std::string(tag.substr(0, end)));
            // The skeleton already has html, head and body, so repeats are skipped. Attributes are
            // not kept, so first_attribute finds none in a flat DOM.
            if (name != "html" && name != "head" && name != "body") add(Kind::element, name, {}, body);
        }
        if (gt == std::string_view::npos) break;
        i = gt + 1;
    }
    return dom;
}

HtmlDom HtmlDom::parse(std::string_view markup) {
    if (count_start_tags(markup) > kMaxParsedTags) return parse_flat(markup);
    HtmlDom dom;
    // Parse errors are not recorded: each record copies the stack of open
    // elements, which makes unclosed markup cost quadratic time and memory.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
    struct Item {
        const GumboNode* node;
        std::int32_t parent;
    };
    // An explicit stack keeps deep nesting off the call stack. A parent is appended to nodes_
    // before its children are pushed, so item.parent is a valid index when a child is popped.
    std::vector<Item> stack{{output->document, -1}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode* g = item.node;
        Node n;
        n.parent = item.parent;
        const GumboVector* kids = nullptr;
        switch (g->type) {
            case GUMBO_NODE_DOCUMENT:
                n.kind = Kind::document;
                n.name = "#root";
                kids = &g->v.document.children;
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                n.kind = Kind::element;
                n.name = tag_name(g->v.element);
                const GumboVector& attrs = g->v.element.attributes;
                for (unsigned i = 0; i < attrs.length; ++i) {
                    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                    // Names are stored in lower case, so first_attribute must be asked in lower
                    // case as well.
                    n.attributes.emplace_back(lower(a->name), a->value);
                }
                kids = &g->v.element.children;
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: {
                n.text = g->v.text.text;
                // Text directly inside script or style gets its own kind, which text() leaves out.
                const bool data =
                    item.parent >= 0 && (dom.nodes_[static_cast<std::size_t>(item.parent)].name == "script" ||
                                         dom.nodes_[static_cast<std::size_t>(item.parent)].name == "style");
                n.kind = data ? Kind::data : Kind::text;
                break;
            }
            default: continue;  // comments
        }
        // Comments have left this iteration by now and get no index, so next_sibling links
        // straight across them.
        const auto index = static_cast<std::int32_t>(dom.nodes_.size());
        if (item.parent >= 0) {
            auto& siblings = dom.nodes_[static_cast<std::size_t>(item.parent)].children;
            if (!siblings.empty()) dom.nodes_[static_cast<std::size_t>(siblings.back())].next_sibling = index;
            siblings.push_back(index);
        }
        dom.nodes_.push_back(std::move(n));
        if (kids) {
            // Pushed last to first, so the first child is popped next and its whole subtree is
            // stored before the second: this puts nodes_ in document order.
            for (unsigned i = kids->length; i > 0; --i) {
                stack.push_back({static_cast<const GumboNode*>(kids->data[i - 1]), index});
            }
        }
    }
    gumbo_destroy_output(&options, output);
    return dom;
}

std::string HtmlDom::text() const {
    std::string out;
    if (nodes_.empty()) return out;
    // Looks at the parent and up to five ancestors above it for an element whose white space is
    // kept.
    auto preserve = [&](std::int32_t parent) {
        for (int depth = 0; parent >= 0 && depth < 6; ++depth) {
            const Node& p = nodes_[static_cast<std::size_t>(parent)];
            if (p.name == "pre" || p.name == "textarea" || p.name == "plaintext" || p.name == "listing") return true;
            parent = p.parent;
        }
        return false;
    };
    auto next_is_text = [&](std::int32_t index) {
        const std::int32_t next = nodes_[static_cast<std::size_t>(index)].next_sibling;
        return next >= 0 && nodes_[static_cast<std::size_t>(next)].kind == Kind::text;
    };
    // Depth-first walk with an explicit stack: (node, leaving).
    std::vector<std::pair<std::int32_t, bool>> stack{{0, false}};
    while (!stack.empty()) {
        auto [index, leaving] = stack.back();
        stack.pop_back();
        const Node& n = nodes_[static_cast<std::size_t>(index)];
        const bool block = n.kind == Kind::element && block_tags().contains(n.name);
        if (leaving) {
            // A block adds a space on leaving when text follows directly: a p with "a" and then
            // the text "b" give "a b", while an inline element gives "ab". Before another element
            // nothing is added here; a block or br adds its own space on entry.
            if (block && next_is_text(index) && !ends_white(out)) out += ' ';
            continue;
        }
        if (n.kind == Kind::text) {
            if (preserve(n.parent)) {
                out += n.text;
            } else {
                append_normalised(out, n.text, ends_white(out));
            }
            continue;
        }
        if (n.kind == Kind::element && !out.empty() && (block || n.name == "br") && !ends_white(out)) out += ' ';
        // The leaving entry goes under the children, so it is popped once they are all done.
        stack.push_back({index, true});
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, false});
    }
    // Trims bytes up to 0x20 at both ends, preserved text included. The casts matter where char is
    // signed: UTF-8 bytes above 0x7F would otherwise be negative and be cut too.
    std::size_t a = 0, b = out.size();
    while (a < b && static_cast<unsigned char>(out[a]) <= 0x20) ++a;
    while (b > a && static_cast<unsigned char>(out[b - 1]) <= 0x20) --b;
    return out.substr(a, b - a);
}

std::vector<std::string> HtmlDom::element_names() const {
    std::vector<std::string> names;
    for (const Node& n : nodes_) {
        if (n.kind == Kind::document || n.kind == Kind::element) names.push_back(n.name);
    }
    return names;
}

// Elements of this tag that lack the attribute are passed over and the search goes on. An empty
// result can mean no match or an empty value.
std::string HtmlDom::first_attribute(std::string_view tag, std::string_view attribute) const {
    for (const Node& n : nodes_) {
        if (n.kind != Kind::element || n.name != tag) continue;
        for (const auto& [k, v] : n.attributes) {
            if (k == attribute) return v;
        }
    }
    return {};
}

}  // namespace libfendrel::html
