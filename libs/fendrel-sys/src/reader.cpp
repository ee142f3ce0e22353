#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fendrel_sys/fendrel_sys.hpp"

namespace fendrel_sys {

std::string_view to_string(DocType type) {
  switch (type) {
    case DocType::Pdf: return "Pdf";
    case DocType::Docx: return "Docx";
    case DocType::Doc: return "Doc";
    case DocType::Image: return "Image";
  }
  return "Pdf";
}

tl::expected<DocType, std::string> doc_type_from_str(std::string_view text) {
  if (text == "pdf") return DocType::Pdf;
  if (text == "docx") return DocType::Docx;
  if (text == "doc") return DocType::Doc;
  if (text == "image") return DocType::Image;
  return tl::make_unexpected("Invalid doc type: " + std::string(text));
}

namespace {

using json = nlohmann::json;

// An element of the wrong shape is dropped as a whole.
struct Mismatch {};

const json* find(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

void read(const json* v, std::optional<std::string>& out) {
  if (!v) return;
  if (!v->is_string()) throw Mismatch{};
  out = v->get<std::string>();
}
void read(const json* v, std::optional<bool>& out) {
  if (!v) return;
  if (!v->is_boolean()) throw Mismatch{};
  out = v->get<bool>();
}
void read(const json* v, std::optional<double>& out) {
  if (!v) return;
  if (!v->is_number()) throw Mismatch{};
  out = v->get<double>();
}
void read(const json* v, std::optional<float>& out) {
  if (!v) return;
  if (!v->is_number()) throw Mismatch{};
  out = static_cast<float>(v->get<double>());
}
void read(const json* v, std::optional<std::int32_t>& out) {
  if (!v) return;
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw Mismatch{};
    out = static_cast<std::int32_t>(n);
  } else if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) throw Mismatch{};
    out = static_cast<std::int32_t>(n);
  } else {
    throw Mismatch{};
  }
}

CellMeta read_cell(const json& v) {
  if (!v.is_object()) throw Mismatch{};
  CellMeta c;
  read(find(v, "text"), c.text);
  read(find(v, "size"), c.size);
  read(find(v, "bold"), c.bold);
  read(find(v, "alignment"), c.alignment);
  read(find(v, "type"), c.type);
  read(find(v, "columnIdx"), c.column_idx);
  read(find(v, "rowInx"), c.row_inx);
  read(find(v, "fontName"), c.font_name);
  read(find(v, "horizontalAlignment"), c.horizontal_alignment);
  read(find(v, "verticalAlignment"), c.vertical_alignment);
  read(find(v, "style"), c.style);
  read(find(v, "italics"), c.italics);
  read(find(v, "rowSpan"), c.row_span);
  read(find(v, "colSpan"), c.col_span);
  read(find(v, "x0"), c.x0);
  read(find(v, "y0"), c.y0);
  read(find(v, "x1"), c.x1);
  read(find(v, "y1"), c.y1);
  return c;
}

TableInfo read_table(const json& v) {
  if (!v.is_object()) throw Mismatch{};
  TableInfo t;
  if (const json* cells = find(v, "cells")) {
    if (!cells->is_array()) throw Mismatch{};
    std::vector<std::vector<CellMeta>> rows;
    for (const auto& row : *cells) {
      if (!row.is_array()) throw Mismatch{};
      std::vector<CellMeta> list;
      for (const auto& cell : row) list.push_back(read_cell(cell));
      rows.push_back(std::move(list));
    }
    t.cells = std::move(rows);
  }
  read(find(v, "text"), t.text);
  read(find(v, "tableIdx"), t.table_idx);
  read(find(v, "tableName"), t.table_name);
  return t;
}

PdfParagraph read_paragraph(const json& v) {
  PdfParagraph p;
  ParagraphBase& b = p.base;
  read(find(v, "text"), b.text);
  read(find(v, "fontSize"), b.font_size);
  read(find(v, "fontName"), b.font_name);
  read(find(v, "bold"), b.bold);
  // The library writes a paragraph's table under "tableInfoDTO".
  const json* table = find(v, "tableInfoDTO");
  if (!table) table = find(v, "tableInfo");
  if (table) b.table_info = read_table(*table);
  read(find(v, "autoNumbering"), b.auto_numbering);
  read(find(v, "index"), b.index);
  read(find(v, "pageNo"), b.page_no);
  read(find(v, "hasPageBreak"), b.has_page_break);
  read(find(v, "x0"), p.x0);
  read(find(v, "y0"), p.y0);
  read(find(v, "x1"), p.x1);
  read(find(v, "y1"), p.y1);
  read(find(v, "pageWidth"), p.page_width);
  read(find(v, "pageHeight"), p.page_height);
  read(find(v, "pageRotation"), p.page_rotation);
  read(find(v, "alignment"), p.alignment);
  read(find(v, "rotation"), p.rotation);
  return p;
}

// Debug rendering in the records' declaration order.
class Debug {
 public:
  explicit Debug(std::string name) : out_(std::move(name) + " { ") {}
  template <typename T>
  Debug& field(const char* name, const std::optional<T>& v) {
    return raw(name, v ? "Some(" + value(*v) + ")" : std::string("None"));
  }
  Debug& raw(const char* name, const std::string& text) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += text;
    return *this;
  }
  std::string done() { return out_ + " }"; }

  static std::string value(const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  static std::string value(bool b) { return b ? "true" : "false"; }
  static std::string value(std::int32_t i) { return std::to_string(i); }
  template <typename F>
  static std::string value(F f) requires std::is_floating_point_v<F> {
    std::string s = fmt::format("{}", f);
    if (std::isfinite(f) && s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
  }
  static std::string value(const CellMeta& c) {
    return Debug("CellMeta")
        .field("text", c.text)
        .field("size", c.size)
        .field("bold", c.bold)
        .field("alignment", c.alignment)
        .field("type", c.type)
        .field("column_idx", c.column_idx)
        .field("row_inx", c.row_inx)
        .field("font_name", c.font_name)
        .field("horizontal_alignment", c.horizontal_alignment)
        .field("vertical_alignment", c.vertical_alignment)
        .field("style", c.style)
        .field("italics", c.italics)
        .field("row_span", c.row_span)
        .field("col_span", c.col_span)
        .field("x0", c.x0)
        .field("y0", c.y0)
        .field("x1", c.x1)
        .field("y1", c.y1)
        .done();
  }
  static std::string value(const std::vector<std::vector<CellMeta>>& rows) {
    std::string s = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
      s += r ? ", [" : "[";
      for (std::size_t c = 0; c < rows[r].size(); ++c) s += (c ? ", " : "") + value(rows[r][c]);
      s += "]";
    }
    return s + "]";
  }
  static std::string value(const TableInfo& t) {
    return Debug("TableInfo")
        .field("cells", t.cells)
        .field("text", t.text)
        .field("table_idx", t.table_idx)
        .field("table_name", t.table_name)
        .done();
  }
  static std::string base(const ParagraphBase& b) {
    return Debug("ParagraphBase")
        .field("text", b.text)
        .field("font_size", b.font_size)
        .field("font_name", b.font_name)
        .field("bold", b.bold)
        .field("table_info", b.table_info)
        .field("auto_numbering", b.auto_numbering)
        .field("index", b.index)
        .field("page_no", b.page_no)
        .field("has_page_break", b.has_page_break)
        .done();
  }

 private:
  std::string out_;
  bool first_ = true;
};

struct DebugVisitor {
  std::string operator()(const PdfParagraph& p) const {
    return "Pdf(" +
           Debug("PdfParagraph")
               .raw("base", Debug::base(p.base))
               .field("x0", p.x0)
               .field("y0", p.y0)
               .field("x1", p.x1)
               .field("y1", p.y1)
               .field("page_width", p.page_width)
               .field("page_height", p.page_height)
               .field("page_rotation", p.page_rotation)
               .field("alignment", p.alignment)
               .field("rotation", p.rotation)
               .done() +
           ")";
  }
  std::string operator()(const Markdown& m) const {
    return "Markdown(" +
           Debug("Markdown")
               .raw("base", Debug::base(m.base))
               .raw("identifier", Debug::value(m.identifier))
               .raw("original_text", Debug::value(m.original_text))
               .raw("sub_title_slug", Debug::value(m.sub_title_slug))
               .done() +
           ")";
  }
  std::string operator()(const Html& h) const {
    return "Html(" +
           Debug("Html")
               .raw("base", Debug::base(h.base))
               .field("identifier", h.identifier)
               .field("original_text", h.original_text)
               .done() +
           ")";
  }
  std::string operator()(const Word& w) const {
    return "Word(" +
           Debug("Word")
               .raw("base", Debug::base(w.base))
               .field("alignment", w.alignment)
               .field("style", w.style)
               .field("indent", w.indent)
               .done() +
           ")";
  }
  std::string operator()(const Image& i) const {
    return "Image(" +
           Debug("Image")
               .raw("base", Debug::base(i.base))
               .field("x0", i.x0)
               .field("y0", i.y0)
               .field("x1", i.x1)
               .field("y1", i.y1)
               .done() +
           ")";
  }
  std::string operator()(const Unknown&) const { return "Unknown"; }
};

}  // namespace

std::string debug_string(const ParagraphEnum& paragraph) { return std::visit(DebugVisitor{}, paragraph); }

tl::expected<DocumentResult, std::string> read_document_result(std::string_view json_text) {
  json value = json::parse(json_text, nullptr, false);
  if (value.is_discarded()) {
    try {
      (void)json::parse(json_text);
    } catch (const json::parse_error& e) {
      return tl::make_unexpected("Failed to parse JSON as Value: " + std::string(e.what()));
    }
    return tl::make_unexpected(std::string("Failed to parse JSON as Value: unreadable"));
  }
  DocumentResult result;
  const bool object = value.is_object();
  if (object) {
    if (auto it = value.find("autoNumbering"); it != value.end() && it->is_boolean())
      result.auto_numbering = it->get<bool>();
    if (auto it = value.find("docId"); it != value.end() && it->is_string()) result.doc_id = it->get<std::string>();
  }
  std::string type_text;
  if (object)
    if (auto it = value.find("docType"); it != value.end() && it->is_string()) type_text = it->get<std::string>();
  auto type = doc_type_from_str(type_text);
  // The type reader's own error already names it.
  if (!type) return tl::make_unexpected(type.error());
  result.doc_type = *type;
  if (object) {
    if (auto it = value.find("paragraphs"); it != value.end() && it->is_array()) {
      for (const auto& element : *it) {
        if (!element.is_object()) continue;
        auto kind = element.find("type");
        if (kind == element.end() || !kind->is_string() || kind->get<std::string>() != "paragraph") continue;
        try {
          result.paragraphs.emplace_back(read_paragraph(element));
        } catch (const Mismatch&) {}
      }
    }
  }
  return result;
}

}  // namespace fendrel_sys
