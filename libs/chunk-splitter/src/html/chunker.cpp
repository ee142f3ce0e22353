/*
 * Splits an HTML document into text chunks that repeat the display text of their enclosing nodes
 * as a context prefix. The markup is parsed into a DOM, normalized and turned into a node tree,
 * which TreeChunker walks in document order while filling one current chunk. Tables, headings and
 * rows that no longer fit start a new chunk, and text that is too long is cut at sentence ends
 * where possible. Sizes are counted in characters rather than bytes. The public function turns
 * exceptions into errors and strips trailing newlines from the finished chunks.
 */
#include <algorithm>
#include <exception>
#include <unordered_map>

#include <fmt/format.h>
#include "tracing/tracing.hpp"

#include "chunk_splitter/html_chunker.hpp"
#include "html/dom.hpp"
#include "html/node_tree.hpp"
#include "html/normalize.hpp"
#include "utils/utf8.hpp"

namespace chunk_splitter {
namespace html {
namespace {

constexpr const char* kTarget = "chunk_splitter::html_chunker::chunker";

std::size_t chars(std::string_view s) { return utils::utf8::char_count(s); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct ChunkChainNode {
  std::string text;
  // Holds the tag of the source node, "prefix" for the context prefix, or nothing for the opening
  // node of the first chunk.
  std::string kind;
  std::string separator;
  std::size_t length = 0;  // characters this node adds to the chunk's display form
};

// An ordered list of text pieces with a running length. The length must equal the character count
// of display(), so push and display apply the same separator rule.
class Chunk {
 public:
  void push(std::string text, std::string kind, const std::string& separator) {
    ChunkChainNode node{std::move(text), std::move(kind), separator, 0};
    // The separator counts only when the text does not already end with it: "abc" and "abc\n" both
    // add 4. An empty text still adds 1, because display() writes the separator for it.
    node.length = chars(node.text) + (ends_with(node.text, separator) ? 0 : chars(separator));
    length_ += node.length;
    nodes_.push_back(std::move(node));
  }
  // Needs at least one node, since back() on an empty vector is undefined.
  void pop() {
    length_ -= nodes_.back().length;
    nodes_.pop_back();
  }
  std::size_t len() const { return length_; }
  std::size_t size() const { return nodes_.size(); }
  // Some text of the document itself, beyond the opening node and context prefixes.
  bool has_content() const {
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [](const ChunkChainNode& n) { return n.kind != "prefix" && !n.text.empty(); });
  }
  const ChunkChainNode& back() const { return nodes_.back(); }
  std::string display() const {
    std::string out;
    for (const auto& n : nodes_) {
      out += n.text;
      if (!ends_with(n.text, n.separator)) out += n.separator;
    }
    return out;
  }

 private:
  std::vector<ChunkChainNode> nodes_;
  std::size_t length_ = 0;
};

bool is_heading(std::string_view tag) { return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6'; }

// The ASCII full stop is not in this set, so a long text with no other mark than that is cut by
// length.
constexpr char32_t kSentenceEnds[] = {U'!', U'?', U';', U'\n', U'\r', U'\u3002', U'\uFF01', U'\uFF1F'};

// Fills current_ and moves it to chunks_ when it is complete. A fresh current_ always holds
// exactly one node, the empty opening node or the prefix, so size() == 1 means that nothing has
// been placed in it yet.
class TreeChunker {
 public:
  TreeChunker(const HtmlTree& tree, std::size_t chunk_size, std::string separator)
      : tree_(tree), chunk_size_(chunk_size), separator_(std::move(separator)) {
    current_.push("", "", separator_);
  }

  // Can be called once per object, because it moves the results out of the members. The explicit
  // stack gives a preorder walk without recursion.
  std::vector<Chunk> run() {
    std::vector<NodeId> stack{tree_.root()};
    while (!stack.empty()) {
      NodeId id = stack.back();
      stack.pop_back();
      const HtmlNode& n = tree_.node(id);
      // Skips the node together with its whole subtree, as its children are not pushed either.
      if (n.tag == "empty") continue;
      add(id);
      // Pushed in reverse so that the first child is popped first and the text keeps its document
      // order.
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
    }
    TRACE_INFO(kTarget, "chunk_html: push last chunk, length={}", current_.len());
    // A document without text still gives one (empty) chunk.
    if (current_.has_content() || chunks_.empty()) chunks_.push_back(std::move(current_));
    return std::move(chunks_);
  }

 private:
  // Collects the ancestors from the inside out and joins them from the outside in: "# A" around
  // "## B" gives "# A\n## B\n". The node's own text is not included. The closing newline equals
  // the separator, so push adds no further one.
  std::string prefix_of(NodeId id) const {
    std::vector<std::string_view> parts;
    for (NodeId a = tree_.node(id).parent; a != kNoNode; a = tree_.node(a).parent) {
      const std::string& text = tree_.display(a);
      if (!is_blank(text)) parts.push_back(text);
    }
    std::string joined;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (it != parts.rbegin()) joined += '\n';
      joined += *it;
    }
    if (is_blank(joined)) return {};
    return std::string(trim_white_space(joined)) + "\n";
  }

  std::optional<std::string_view> previous_tag(NodeId id) const {
    NodeId q = tree_.node(id).previous;
    // An empty or blank predecessor says nothing about context, so its parent's tag stands in.
    // This goes up one level only.
    if (q != kNoNode && (tree_.node(q).tag == "empty" || is_blank(tree_.display(q)))) q = tree_.node(q).parent;
    if (q == kNoNode) return std::nullopt;
    return std::string_view(tree_.node(q).tag);
  }

  // A prefix that leaves (almost) no room for content is left out of the chunks, so
  // that every chunk takes a fair share of the text: with a prefix one character short
  // of the chunk size, each chunk would carry a single character of content.
  bool prefix_left_out(std::size_t prefix_chars) const { return prefix_chars * 10 > chunk_size_ * 9; }

  // Starts a new chunk with the context prefix. A chunk that holds nothing but its
  // prefix (at the start, or right after a long text was cut) would be an empty or
  // heading-only chunk: it is dropped.
  void flush(const std::string& prefix, std::size_t prefix_chars) {
    // The moved-from chunk is replaced on the next line and must not be read in between.
    if (current_.has_content()) chunks_.push_back(std::move(current_));
    current_ = Chunk();
    current_.push(prefix_left_out(prefix_chars) ? std::string() : prefix, "prefix", separator_);
  }

  // The comparison keeps the unsigned subtraction from wrapping when the chunk is already over its
  // size.
  std::size_t room(std::size_t used) const { return chunk_size_ > used ? chunk_size_ - used : 0; }

  struct Prefix {
    std::string text;
    std::size_t chars = 0;
  };

  // The context prefix depends only on the ancestors, so it is built (and, when too
  // long, reported and cut) once per parent.
  const Prefix& prefix_for(NodeId id) {
    // Nodes with the same parent have the same ancestors, so the parent is a sufficient key. The
    // returned reference stays valid when the map grows, because unordered_map does not move its
    // elements.
    const NodeId parent = tree_.node(id).parent;
    auto it = prefixes_.find(parent);
    if (it != prefixes_.end()) return it->second;
    Prefix p;
    p.text = prefix_of(id);
    p.chars = chars(p.text);
    if (p.chars > chunk_size_) {
      TRACE_WARN(kTarget,
                 "The prefix length {} exceeds chunk_size {}. Please check the HTML structure or adjust the chunking "
                 "strategy. prefix='{}'",
                 p.chars, chunk_size_, p.text);
      // Keeps at most half the chunk size, and from size 100 upwards also leaves 100 characters
      // for content: size 400 keeps 200, size 150 keeps 50, size 100 keeps none. A cut prefix
      // therefore never falls under prefix_left_out.
      std::size_t keep = chunk_size_ >= 100 ? std::min(chunk_size_ / 2, chunk_size_ - 100) : chunk_size_ / 2;
      p.text = std::string(utils::utf8::prefix(p.text, keep));
      p.chars = keep;
    }
    return prefixes_.emplace(parent, std::move(p)).first->second;
  }

  // Places one node in three steps: start a new chunk if the tag asks for it, append the text if
  // it fits, otherwise cut it over several chunks.
  void add(NodeId id) {
    const HtmlNode& node = tree_.node(id);
    const Prefix& cached = prefix_for(id);
    const std::string& prefix = cached.text;
    const std::size_t prefix_chars = cached.chars;
    auto previous = previous_tag(id);

    // Must follow the same test as flush, or the budget below would subtract a prefix that the
    // chunk does not carry.
    const std::size_t effective_prefix = prefix_left_out(prefix_chars) ? 0 : prefix_chars;

    const std::string& x = tree_.display(id);
    const std::size_t x_chars = chars(x);

    if (node.tag == "table") {
      flush(prefix, prefix_chars);
    } else if (node.tag == "trtd" && current_.size() > 1 && current_.len() + x_chars >= chunk_size_) {
      // A row moves to a new chunk as a whole when it would fill this one. The size() > 1 test
      // avoids a pointless flush of a chunk that has only its opening node.
      flush(prefix, prefix_chars);
    } else if (is_heading(node.tag) && !(previous && is_heading(*previous))) {
      // A heading directly after another heading stays in the same chunk, so a title and its
      // subtitle are not separated.
      flush(prefix, prefix_chars);
    }

    // Strictly less, which leaves one character for the separator: with size 100 and 40 used, a
    // text of 59 fits and brings the length to exactly 100.
    if (current_.len() + x_chars < chunk_size_) {
      if (!x.empty()) current_.push(x, node.tag, separator_);
      return;
    }

    // Decoded to code points so that a cut cannot fall inside a UTF-8 sequence.
    std::u32string text = utils::utf8::to_u32(x);
    std::size_t budget = room(current_.len());
    std::size_t start = 0;
    std::size_t rest = 0;  // the text from this character on is still to be placed
    for (;;) {
      if (start >= text.size()) break;
      std::size_t end = start + budget;
      std::u32string piece;
      if (end >= text.size()) {
        piece = text.substr(start);
      } else {
        // Longest piece that ends a sentence within the budget.
        for (std::size_t e = end; e > start; --e) {
          char32_t last = text[e - 1];
          if (std::find(std::begin(kSentenceEnds), std::end(kSentenceEnds), last) != std::end(kSentenceEnds)) {
            piece = text.substr(start, e - start);
            break;
          }
        }
      }
      if (piece.empty()) {
        // In a fresh chunk there is no better place to wait for, so the text is cut at the budget.
        // In a chunk that already has content, the piece stays empty, the chunk is closed, and the
        // next round tries again with the larger budget of a fresh one.
        if (current_.size() == 1) {
          piece = start < text.size() ? text.substr(start, budget) : std::u32string();
          TRACE_WARN(kTarget,
                     "find_p_text_end_sub_string returned an empty string, using substring to get text. Usually, this "
                     "means the prefix size is very close to chunk_size, making it impossible to find a suitable "
                     "separator, or the text in a unit structure (such as a table cell) is too long");
        } else if (current_.back().kind == "headtr" && node.tag == "trtd") {
          // Nothing of the row fits here, so the header row is taken off rather than left at the
          // end of the chunk without rows.
          current_.pop();
        }
      }
      std::size_t n = piece.size();
      current_.push(utils::utf8::from_u32(piece), node.tag, separator_);
      flush(prefix, prefix_chars);
      start += n;
      rest = std::min(start, text.size());
      // At least 1, because a prefix that is kept takes no more than nine tenths of the chunk
      // size. Together with the cut by length this makes the loop advance.
      budget = chunk_size_ - effective_prefix;
      if (budget < chars(separator_) + (text.size() - rest)) continue;
      break;
    }
    // The tail goes into the chunk opened by the last flush and leaves it open, so the nodes that
    // follow can join it. With a budget of 80, a tail of 79 plus the separator ends here, while 80
    // goes through the loop once more.
    if (rest < text.size())
      current_.push(utils::utf8::from_u32(std::u32string_view(text).substr(rest)), node.tag, separator_);
  }

  const HtmlTree& tree_;
  std::size_t chunk_size_;
  std::string separator_;
  std::vector<Chunk> chunks_;
  Chunk current_;
  std::unordered_map<NodeId, Prefix> prefixes_;
};

tl::expected<std::vector<Chunk>, std::string> chunk_html(std::string_view text, std::size_t chunk_size) {
  const std::string separator = "\n";
  TRACE_INFO(kTarget, "chunk_html: start, chunk_size={}, sep={}", chunk_size, separator);
  TRACE_INFO(kTarget, "parse_html_to_tree: start, html_len={}", text.size());
  auto document = parse_document(text);
  if (!document) return tl::make_unexpected(document.error());
  // The DOM is changed in place, and both passes must be done before the tree is built from it.
  if (auto done = walk(**document); !done) return tl::make_unexpected(done.error());
  recursive_remove_empty_text_node(**document);
  HtmlTree tree(**document);
  TRACE_INFO(kTarget, "parse_html_to_tree: end");
  // The level is tested first so that the tree is rendered only when the output is wanted.
  if (tracing::enabled(spdlog::level::trace, kTarget))
    TRACE_EVENT(::spdlog::level::trace, kTarget, "tree: \n{}", tree.render());
  auto chunks = TreeChunker(tree, chunk_size, separator).run();
  TRACE_INFO(kTarget, "chunk_html: end, total_chunks={}", chunks.size());
  return chunks;
}

}  // namespace
}  // namespace html

tl::expected<std::vector<std::string>, std::string> split_text_into_chunks_html(std::string_view text,
                                                                                std::uint32_t chunk_size) {
  // A size of 0 would give TreeChunker a budget of 0, and its cutting loop would never advance.
  if (chunk_size < 1) return tl::make_unexpected(std::string("HTML chunking needs a chunk size of at least 1"));
  tl::expected<std::vector<html::Chunk>, std::string> chunks;
  try {
    chunks = html::chunk_html(text, chunk_size);
  } catch (const std::exception& e) {
    chunks = tl::make_unexpected(std::string(e.what()));
  }
  if (!chunks) {
    TRACE_ERROR(html::kTarget, "HTML chunking panic occurred: {}", chunks.error());
    return tl::make_unexpected("HTML chunking failed: " + chunks.error());
  }
  std::vector<std::string> texts;
  texts.reserve(chunks->size());
  // Only trailing newlines are removed. A document without text displays as a single newline and
  // so yields one empty string.
  for (const auto& chunk : *chunks) {
    std::string s = chunk.display();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    texts.push_back(std::move(s));
  }
  return texts;
}

}  // namespace chunk_splitter
