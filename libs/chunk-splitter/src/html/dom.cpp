/*
 * Turns HTML into the chunker's own DOM with the help of the Gumbo parser. parse_document first
 * asks the nesting estimate whether the input may be parsed, then copies Gumbo's tree node by node
 * through an explicit work list. Names, attributes and texts are copied into the new nodes, so the
 * parser's output can be freed on return. Destruction uses a work list as well, which keeps the
 * call stack flat for deep trees.
 */
#include "html/dom.hpp"

#include <cctype>

#include <fmt/format.h>
#include <gumbo.h>

#include "html/nesting_gate.hpp"

namespace chunk_splitter::html {

DomNode::~DomNode() {
  // Unlink descendants onto a work list so destruction never recurses.
  std::vector<std::unique_ptr<DomNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<DomNode> node = std::move(pending.back());
    pending.pop_back();
    // The children are moved out before the node is freed, so its own destructor finds an empty
    // list and returns at once.
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

std::unique_ptr<DomNode> create_element(std::string local_name) {
  return std::make_unique<DomNode>(DomKind::Element, std::move(local_name));
}

std::unique_ptr<DomNode> create_text(std::string text) {
  auto node = std::make_unique<DomNode>(DomKind::Text, std::string());
  node->text = std::move(text);
  return node;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required, since tolower is undefined for negative values other
  // than EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  // Gumbo has no name for an unknown tag, so it is taken from the source text. The call below
  // narrows the piece to the bare name, and "<My-Tag x=1>" becomes "my-tag".
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return lower(std::string_view(piece.data ? piece.data : "", piece.length));
}

struct GumboOutputDeleter {
  // Freeing with the default options matches the parse, whose options differ from them only in
  // max_errors.
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

}  // namespace

tl::expected<std::unique_ptr<DomNode>, std::string> parse_document(std::string_view html) {
  // Must come before the parser is called, because the estimate exists to keep costly input away
  // from it.
  auto work = estimate_nesting_work(html);
  if (work.exceeded())
    return tl::make_unexpected(fmt::format(
        "HTML nesting too deep to chunk (estimated depth work {}, limit {}; reopened formatting elements {}, limit {})",
        work.depth_sum, kMaxNestingWork, work.rebuilt, kMaxRebuiltElements));

  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // recorded errors copy the open-element stack each: quadratic memory
  std::unique_ptr<GumboOutput, GumboOutputDeleter> output(gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!output) return tl::make_unexpected(std::string("HTML parser returned no document"));

  auto document = std::make_unique<DomNode>(DomKind::Document, std::string());
  // Gumbo stores the doctype as a flag on the document, so a node is made for it here and put
  // ahead of the other children.
  if (output->document->v.document.has_doctype) {
    auto doctype = std::make_unique<DomNode>(DomKind::Doctype, std::string("!doctype"));
    document->children.push_back(std::move(doctype));
  }
  // Each entry pairs a source child list with the node that receives the copies. The raw pointers
  // stay valid because the nodes live on the heap, and moving a unique_ptr does not move its node.
  // A list is copied in one go, so siblings keep their order.
  std::vector<std::pair<const GumboVector*, DomNode*>> stack;
  stack.emplace_back(&output->document->v.document.children, document.get());
  while (!stack.empty()) {
    auto [gumbo_children, target] = stack.back();
    stack.pop_back();
    for (unsigned i = 0; i < gumbo_children->length; ++i) {
      const auto* g = static_cast<const GumboNode*>(gumbo_children->data[i]);
      std::unique_ptr<DomNode> node;
      switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          node = create_element(element_name(g->v.element));
          const GumboVector& attrs = g->v.element.attributes;
          for (unsigned a = 0; a < attrs.length; ++a) {
            const auto* attr = static_cast<const GumboAttribute*>(attrs.data[a]);
            node->attributes.emplace_back(attr->name, attr->value);
          }
          stack.emplace_back(&g->v.element.children, node.get());
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        // Whitespace between tags is kept as ordinary text nodes at this stage.
        case GUMBO_NODE_WHITESPACE: node = create_text(g->v.text.text); break;
        case GUMBO_NODE_COMMENT:
          node = std::make_unique<DomNode>(DomKind::Comment, std::string());
          node->text = g->v.text.text;
          break;
        // This continues the for loop, so the push below is not reached with a null node.
        default: continue;
      }
      target->children.push_back(std::move(node));
    }
  }
  return document;
}

}  // namespace chunk_splitter::html
