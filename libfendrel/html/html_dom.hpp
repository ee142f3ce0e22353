#pragma once
// A small HTML document model built from the HTML5 parser's tree: elements
// with their attributes and text in document order, held in one flat arena so
// that neither building nor destroying it recurses, however deep the markup.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace libfendrel::html {

class HtmlDom {
public:
    enum class Kind { document, element, text, data };
    struct Node {
        Kind kind = Kind::element;
        std::string name;  // lower-case tag name; "#root" for the document
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string text;  // text and data nodes
        std::int32_t parent = -1;
        std::int32_t next_sibling = -1;
        std::vector<std::int32_t> children;
    };

    // Parses `markup` as a whole HTML document (html, head and body are
    // implied when absent).
    static HtmlDom parse(std::string_view markup);

    // Visible text: whitespace collapsed, blocks separated by one space, trimmed.
    std::string text() const;
    // Tag names of all elements in document order, the document itself first.
    std::vector<std::string> element_names() const;
    // Value of `attribute` of the first element named `tag` that has it.
    std::string first_attribute(std::string_view tag, std::string_view attribute) const;

    const std::vector<Node>& nodes() const { return nodes_; }

private:
    static HtmlDom parse_flat(std::string_view markup);

    std::vector<Node> nodes_;
};

}  // namespace libfendrel::html
