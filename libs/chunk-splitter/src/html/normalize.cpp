/*
 * Rewrites tables into grids without spans and prunes nodes that hold nothing. walk goes through
 * the DOM and hands each table to normalize_table, which gathers rows and cells with
 * get_table_tags, measures the grid, assigns every slot a cell index and then replaces the table's
 * children. A table over one of the limits counts as success and keeps its children. All checks
 * that can give up come before the children are cleared, so a table is either rebuilt or
 * untouched.
 */
#include "html/normalize.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include "tracing/tracing.hpp"

#include "html/node_text.hpp"

namespace chunk_splitter::html {
namespace {
constexpr const char* kTarget = "chunk_splitter::html_chunker::normalize_html";
}  // namespace

// Returns matches in document order, testing the start node too, and does not look inside a match.
// A table nested in a cell therefore adds no rows or cells to the outer one.
std::vector<DomNode*> get_table_tags(DomNode& node, std::initializer_list<std::string_view> tags) {
  std::vector<DomNode*> found;
  std::vector<DomNode*> stack{&node};
  while (!stack.empty()) {
    DomNode* n = stack.back();
    stack.pop_back();
    if (n->kind == DomKind::Element && std::find(tags.begin(), tags.end(), n->name) != tags.end()) {
      found.push_back(n);
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return found;
}

// Reads the first attribute of that name as an unsigned decimal with an optional plus sign. "+3"
// gives 3, while "", "2px" and " 3" give nothing.
std::optional<std::uint64_t> get_attribute(const DomNode& node, std::string_view name) {
  if (node.kind != DomKind::Element) return std::nullopt;
  for (const auto& [key, value] : node.attributes) {
    if (key != name) continue;
    std::string_view digits = value;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t result = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, as unsigned arithmetic would wrap silently. With
      // 1844674407370955161 read so far, a 5 still fits exactly and a 6 is refused.
      if (result > (UINT64_MAX - d) / 10) return std::nullopt;
      result = result * 10 + d;
    }
    return result;
  }
  return std::nullopt;
}

namespace {

struct PlacedCell {
  DomNode* node;
  std::uint64_t colspan;
  std::uint64_t rowspan;
};

// A missing or unreadable span counts as 1, and so does 0; a colspan of 5000 becomes 1000. The
// fill pass relies on spans being at least 1.
std::uint64_t span_of(const DomNode& cell, std::string_view name, std::uint64_t max) {
  auto value = get_attribute(cell, name).value_or(1);
  return std::clamp<std::uint64_t>(value, 1, max);
}

}  // namespace

tl::expected<void, std::string> normalize_table(DomNode& table) {
  std::vector<std::vector<PlacedCell>> rows;
  for (DomNode* row : get_table_tags(table, {"tr"})) {
    std::vector<PlacedCell> cells;
    for (DomNode* cell : get_table_tags(*row, {"td", "th"}))
      cells.push_back({cell, span_of(*cell, "colspan", kMaxColspan), span_of(*cell, "rowspan", kMaxRowspan)});
    rows.push_back(std::move(cells));
  }

  // Sizing pass.
  std::uint64_t cols = 0, height = 0, span_area = 0;
  // cols is the largest sum of colspans in one row, and height also covers rowspans reaching below
  // the last row: two rows, the second with a rowspan of 3, give height 1 + 3 = 4.
  for (std::uint64_t r = 0; r < rows.size(); ++r) {
    std::uint64_t width = 0;
    for (const auto& cell : rows[r]) {
      width += cell.colspan;
      height = std::max(height, r + cell.rowspan);
    }
    cols = std::max(cols, width);
  }
  // Must precede the grid allocation, whose size is this product.
  if (height * cols > kMaxGridCells) {
    TRACE_WARN(kTarget, "fill_grid: table of {}x{} slots left as parsed", height, cols);
    return {};
  }
  for (const auto& row : rows)
    for (const auto& cell : row) span_area += std::min(cell.rowspan, height) * std::min(cell.colspan, cols);
  // The grid limit alone does not bound the work, because overlapping spans can write the same
  // slot many times. This sum, with spans clipped to the grid, bounds the writes of the fill loop.
  if (span_area > 16 * kMaxGridCells) {
    TRACE_WARN(kTarget, "fill_grid: table spans cover {} slots, left as parsed", span_area);
    return {};
  }

  std::vector<CellData> cells;  // slots refer to these by index
  std::vector<std::int64_t> grid(height * cols, -1);
  TRACE_INFO(kTarget, "fill_grid: start, grid: {} rows x {} cols", height, cols);
  for (std::uint64_t r = 0; r < rows.size(); ++r) {
    std::uint64_t c = 0;
    for (const auto& cell : rows[r]) {
      // Sizing made height at least r + 1 for every row with a cell, so this holds back a write
      // outside the grid only if the two passes ever disagree.
      if (r >= height)
        return tl::make_unexpected(fmt::format("table row {} lies outside its grid of {} rows", r, height));
      while (c < cols && grid[r * cols + c] >= 0) ++c;
      if (c == cols) {
        TRACE_INFO(kTarget, "fill_grid: skip row: {}", r);
        continue;
      }
      CellData data;
      data.element = cell.node->name == "th" ? "th" : "td";
      // The text has to be taken now, while the cell's DOM node still exists.
      data.content = get_node_text(*cell.node, data.element).table_plain_text();
      for (const auto& [name, value] : cell.node->attributes)
        if (name != "colspan" && name != "rowspan") data.attributes.emplace_back(name, value);
      auto index = static_cast<std::int64_t>(cells.size());
      cells.push_back(std::move(data));
      // Every covered slot gets the same index. A cell at row 0, column 0 with both spans 2 fills
      // four slots and so appears four times in the rebuilt table.
      for (std::uint64_t i = 0; i < cell.rowspan && r + i < height; ++i)
        for (std::uint64_t j = 0; j < cell.colspan && c + j < cols; ++j) grid[(r + i) * cols + c + j] = index;
      c += cell.colspan;
    }
  }

  // Counts the text once per slot, as it will be copied: a 1 MiB cell spread over 65 slots exceeds
  // the 64 MiB limit.
  std::uint64_t text_bytes = 0;
  for (auto slot : grid)
    if (slot >= 0) text_bytes += cells[slot].content.size();
  if (text_bytes > kMaxGridTextBytes) {
    TRACE_WARN(kTarget, "fill_grid: table would repeat {} bytes of cell text, left as parsed", text_bytes);
    return {};
  }

  // Destroys the nodes that rows points to; from here on only the copies in cells may be used.
  // Anything else in the table, such as a caption, goes too.
  table.children.clear();
  auto is_header_row = [&](std::uint64_t r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      auto slot = grid[r * cols + c];
      if (slot < 0 || cells[slot].element != "th") return false;
    }
    return true;
  };
  // Only the unbroken run of all-th rows at the top becomes the header. A row with a td or an
  // unfilled slot ends it, and later th rows stay in the body.
  std::uint64_t header_rows = 0;
  while (header_rows < height && is_header_row(header_rows)) ++header_rows;

  auto build_section = [&](const char* name, std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    auto section = create_element(name);
    for (std::uint64_t r = from; r < to; ++r) {
      auto tr = create_element("tr");
      for (std::uint64_t c = 0; c < cols; ++c) {
        auto slot = grid[r * cols + c];
        // Unfilled slots produce no element, so a row can have fewer than cols cells.
        if (slot < 0) continue;
        const CellData& data = cells[slot];
        auto element = create_element(data.element);
        element->attributes = data.attributes;
        element->children.push_back(create_text(data.content));
        tr->children.push_back(std::move(element));
      }
      section->children.push_back(std::move(tr));
    }
    table.children.push_back(std::move(section));
  };
  build_section("thead", 0, header_rows);
  build_section("tbody", header_rows, height);
  return {};
}

tl::expected<void, std::string> walk(DomNode& node) {
  std::vector<DomNode*> stack{&node};
  while (!stack.empty()) {
    DomNode* n = stack.back();
    stack.pop_back();
    // The table is rebuilt before its children are pushed; the other way round the stack would
    // hold pointers to destroyed nodes. Tables nested in a rebuilt one are already flattened into
    // cell text.
    if (n->is_element("table"))
      if (auto done = normalize_table(*n); !done) return done;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return {};
}

// Anything but text is judged by its children alone, so childless elements such as br go as well.
// Text of nothing but spaces is not empty and stays.
bool recursive_remove_empty_text_node(DomNode& node) {
  // Pre-order list, then handled in reverse so that children are judged before parents.
  std::vector<DomNode*> order;
  std::vector<DomNode*> stack{&node};
  while (!stack.empty()) {
    DomNode* n = stack.back();
    stack.pop_back();
    order.push_back(n);
    for (auto& child : n->children) stack.push_back(child.get());
  }
  auto is_dropped = [](const DomNode& n) {
    if (n.kind == DomKind::Text) return n.text.empty();
    return n.children.empty();
  };
  // Each parent is handled after its children have lost theirs, so a chain of wrappers around an
  // empty text collapses in one pass.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    DomNode* n = *it;
    if (n->kind == DomKind::Text) continue;
    std::erase_if(n->children, [&](const std::unique_ptr<DomNode>& c) { return is_dropped(*c); });
  }
  return is_dropped(node);
}

}  // namespace chunk_splitter::html
