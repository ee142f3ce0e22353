/*
 * Turns a parsed DOM into a flat vector of nodes that refer to each other by index, nested by
 * level rather than by markup. The constructor makes the root, process walks the DOM in document
 * order, and identify_and_attach gives each node its level and climbs from the last placed node to
 * find its parent. Once all nodes exist, remove_empty_nodes unlinks those without text and the
 * display cache is sized. After that, display and render only read the tree, apart from filling
 * the cache.
 */
#include "html/node_tree.hpp"

#include <algorithm>
#include <array>

namespace chunk_splitter::html {

// An unlisted tag such as div gets level 0 and is no text unit. Since attaching needs a strictly
// lower level, nothing can hang under such a node.
LevelInfo get_info_by_tag(std::string_view tag) {
  struct Row {
    std::string_view tag;
    std::uint8_t level;
    bool unit;
  };
  static constexpr std::array<Row, 36> kTable{{
      {"root", 220, false}, {"document", 215, false}, {"!doctype", 210, false}, {"html", 200, false},
      {"body", 180, false}, {"head", 170, false},     {"title", 165, true},     {"h1", 160, true},
      {"h2", 150, true},    {"h3", 140, true},        {"h4", 130, true},        {"h5", 120, true},
      {"h6", 110, true},    {"ul", 100, false},       {"li", 90, false},        {"table", 90, false},
      {"p", 90, true},      {"a", 90, true},          {"i", 90, true},          {"b", 90, true},
      {"u", 90, true},      {"s", 90, true},          {"em", 90, true},         {"del", 90, true},
      {"ins", 90, true},    {"span", 90, true},       {"strong", 90, true},     {"text", 90, true},
      {"headtr", 85, true}, {"tbody", 80, false},     {"tr", 70, false},        {"trth", 68, true},
      {"th", 65, false},    {"trtd", 63, true},       {"td", 60, false},        {"empty", 10, false},
  }};
  for (const auto& row : kTable)
    if (row.tag == tag) return {row.level, row.unit};
  return {};
}

// The cache is sized last because process keeps adding nodes; display indexes it by node id
// without a bounds check.
HtmlTree::HtmlTree(const DomNode& document) {
  root_ = make("root", &document);
  process(root_, kNoNode);
  remove_empty_nodes();
  display_.resize(nodes_.size());
}

// The push may reallocate nodes_, so a reference obtained from at() must not be kept across this
// call; ids stay valid.
NodeId HtmlTree::make(std::string tag, const DomNode* dom) {
  HtmlNode node;
  auto info = get_info_by_tag(tag);
  node.level = info.level;
  node.is_text_unit = info.is_text_unit;
  node.tag = std::move(tag);
  node.dom_node = dom;
  nodes_.push_back(std::move(node));
  return static_cast<NodeId>(nodes_.size() - 1);
}

namespace {

bool has_child_element(const DomNode& node, std::string_view name) {
  return std::any_of(node.children.begin(), node.children.end(), [&](const auto& c) { return c->is_element(name); });
}

// A row with a direct td child becomes the unit trtd, so its cells are not visited one by one. A
// row holding only th cells stays tr and is descended into.
std::string substituted_tag(const DomNode& dom) {
  if (dom.name == "tr" && has_child_element(dom, "td")) return "trtd";
  if (dom.name == "thead" && has_child_element(dom, "tr")) return "headtr";
  return dom.name;
}

}  // namespace

bool HtmlTree::identify_and_attach(NodeId id, NodeId current) {
  const DomNode& dom = *at(id).dom_node;
  bool leaf = false;
  switch (dom.kind) {
    case DomKind::Element: {
      std::string tag = substituted_tag(dom);
      HtmlNode& n = at(id);
      // info_set is still false for a node fresh from make, so its placeholder tag and level are
      // replaced here.
      if (!n.info_set) {
        auto info = get_info_by_tag(tag);
        n.level = info.level;
        n.is_text_unit = info.is_text_unit;
        n.info_set = true;
        // The text is built under the DOM name, so a row keeps "tr" there while the node's own tag
        // becomes "trtd".
        if (n.is_text_unit) n.text = get_node_text(dom, dom.name);
        n.tag = tag;
      }
      leaf = n.is_text_unit || is_ignore_tag(tag);
      break;
    }
    case DomKind::Text: {
      auto trimmed = trim_white_space(dom.text);
      // Blank text leaves the node as "empty" with level 10, to be unlinked by remove_empty_nodes.
      if (!trimmed.empty()) {
        HtmlNode& n = at(id);
        n.tag = "text";
        n.level = 90;
        n.is_text_unit = true;
        n.info_set = true;
        n.text = HtmlNodeText("text");
        n.text.children.emplace_back(std::string(trimmed));
      }
      break;
    }
    case DomKind::Document: {
      HtmlNode& n = at(id);
      n.tag = "document";
      n.level = 215;
      n.is_text_unit = false;
      n.info_set = true;
      break;
    }
    default: break;
  }
  // Climb until an ancestor of strictly higher level takes the node; past the root
  // the node stays unattached (and its content is not chunked).
  for (;;) {
    HtmlNode& n = at(id);
    // previous ends up as the first node on the climb that has a level, so wrappers are passed
    // over.
    if (n.previous == kNoNode && current != kNoNode && at(current).level != 0) n.previous = current;
    if (current == kNoNode) break;
    // The strict comparison makes equal levels siblings. An h3 (140) after an h2 (150) goes under
    // it, while a second h2 fails 150 < 150 and climbs to the h2's parent.
    if (n.level < at(current).level) {
      n.parent = current;
      at(current).children.push_back(id);
      break;
    }
    current = at(current).parent;
  }
  return leaf;
}

// Walks with an explicit stack, so nesting depth cannot exhaust the call stack. cur in each frame
// is where the next child starts its climb. For div(h1) followed by p, the div yields the h1 as
// its result, so the p lands under that heading.
NodeId HtmlTree::process(NodeId id, NodeId current) {
  struct Frame {
    NodeId node;
    std::size_t next_child;
    NodeId cur;
  };
  // The result of a node: itself for a leaf or a node with a level; for a level-0
  // wrapper, the node current after its last child.
  auto finish = [&](const Frame& f) { return at(f.node).level != 0 ? f.node : f.cur; };

  if (identify_and_attach(id, current)) return id;
  std::vector<Frame> stack{{id, 0, id}};
  NodeId result = id;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const DomNode& dom = *at(top.node).dom_node;
    if (top.next_child == dom.children.size()) {
      result = finish(top);
      stack.pop_back();
      if (!stack.empty()) stack.back().cur = result;
      continue;
    }
    const DomNode* child = dom.children[top.next_child++].get();
    NodeId cur = top.cur;
    NodeId n = make("empty", child);
    // Leaves are not descended into, because their text already covers the subtree, but they still
    // become the start of the next sibling's climb.
    if (identify_and_attach(n, cur) || child->children.empty()) {
      stack.back().cur = n;
      continue;
    }
    stack.push_back({n, 0, n});
  }
  return result;
}

void HtmlTree::remove_empty_nodes() {
  // Emptiness bottom-up over the attached tree, then the empty children dropped.
  std::vector<NodeId> order;
  std::vector<NodeId> stack{root_};
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    order.push_back(id);
    for (NodeId c : at(id).children) stack.push_back(c);
  }
  // Reversing the parent-first order settles each child before its parent is judged.
  std::vector<char> empty(nodes_.size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const HtmlNode& n = at(*it);
    // Only level-0 nodes fit below level 10, and those carry neither text nor children, so
    // dropping an "empty" node with its children loses no content.
    if (n.tag == "empty") {
      empty[*it] = 1;
      continue;
    }
    bool any_child = std::any_of(n.children.begin(), n.children.end(), [&](NodeId c) { return !empty[c]; });
    empty[*it] = !any_child && n.text.children.empty();
  }
  // Only the links go; the nodes stay in nodes_, so ids do not shift.
  for (NodeId id : order) std::erase_if(at(id).children, [&](NodeId c) { return empty[c] != 0; });
}

// Fills the slot on first use even though the method is const. The reference stays good for the
// life of the tree, since display_ is not resized after construction.
const std::string& HtmlTree::display(NodeId id) const {
  auto& slot = display_[static_cast<std::size_t>(id)];
  if (!slot) slot = node(id).text.display();
  return *slot;
}

std::string HtmlTree::render() const {
  std::string out;
  std::vector<std::pair<NodeId, std::size_t>> stack{{root_, 0}};
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    const HtmlNode& n = node(id);
    if (n.tag == "empty") continue;
    out.append(2 * depth, ' ');
    out += n.tag;
    out += '[';
    out += trim_white_space(display(id));
    out += "]\n";
    // Pushed in reverse so that the stack hands the children back in document order.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  return out;
}

}  // namespace chunk_splitter::html
