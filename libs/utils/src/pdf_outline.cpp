/*
 * Reads the bookmarks of a PDF into a tree of titles, levels and page numbers. The file is loaded
 * into memory and opened with MuPDF; OutlineReader then walks the outline dictionaries into a
 * nested list that names pages by object number. A map of the document's pages is built next, and
 * get_all_outlines uses it to turn object numbers into page numbers, without further MuPDF calls.
 * MuPDF errors are caught close to where they arise and returned as text, while a document without
 * an outline gives an empty result.
 */
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"
#include "utils/pdf.hpp"
#include "utils/pdf_page_tree.hpp"

namespace utils::pdf {

constexpr const char* kTarget = "utils::pdf";
namespace {

constexpr std::string_view kPrefix = "[utils] [gen_document_outline_from_path] ";

// Outline reading of one loaded document. MuPDF reports failures by longjmp, so the
// walk keeps no object with a destructor on the stack: results go into members.
class OutlineReader {
 public:
  OutlineReader(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}

  // Fills entries(), or error(), or tells that the document has no outline at all (a
  // catalog without an outline dictionary: most PDFs carry no bookmarks, which is no
  // fault); an outline dictionary without entries is an empty outline.
  void read() {
    pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, doc_), PDF_NAME(Root));
    pdf_obj* outlines = pdf_dict_get(ctx_, root, PDF_NAME(Outlines));
    if (!pdf_is_dict(ctx_, outlines)) {
      none_ = true;
      return;
    }
    pdf_obj* first = pdf_dict_get(ctx_, outlines, PDF_NAME(First));
    if (pdf_is_dict(ctx_, first)) read_list(first, entries_);
  }

  const OutlineList& entries() const { return entries_; }
  const std::string& error() const { return error_; }
  bool none() const { return none_; }

 private:
  void read_list(pdf_obj* item, OutlineList& out) {
    // Siblings are followed in a loop and children by recursion. The test of error_ also ends the
    // outer loops once a nested call has failed.
    for (; pdf_is_dict(ctx_, item) && error_.empty(); item = pdf_dict_get(ctx_, item, PDF_NAME(Next))) {
      // A damaged outline may link back to an item already read.
      if (pdf_is_indirect(ctx_, item) && !visited_.insert(pdf_to_num(ctx_, item)).second) {
        error_ = "outline items form a cycle";
        return;
      }
      // The children of an item follow it as a list of their own: A with children B and C, then D,
      // is stored as A, [B, C], D. get_all_outlines relies on this order.
      out.push_back({OutlineDestination{title_of(item), page_object_of(item)}});
      pdf_obj* child = pdf_dict_get(ctx_, item, PDF_NAME(First));
      if (pdf_is_dict(ctx_, child)) {
        // The empty list goes in first and is filled in place, so nothing is held on the stack.
        // The reference stays good because `out` does not grow until the nested call returns.
        out.push_back({OutlineList{}});
        read_list(child, std::get<OutlineList>(out.back().item));
      }
    }
  }

  // A title may be a string of its own, stored apart and named by reference (as
  // pdflatex writes its bookmarks).
  OutlineTitle title_of(pdf_obj* item) {
    pdf_obj* title = pdf_resolve_indirect(ctx_, pdf_dict_get(ctx_, item, PDF_NAME(Title)));
    // is_string stays false here, and the entry later gets an empty title instead of being
    // dropped.
    if (!pdf_is_string(ctx_, title)) return {};
    const char* bytes = pdf_to_str_buf(ctx_, title);
    // The stored length is used because a title in UTF-16 contains zero bytes, at which a C string
    // would end.
    const std::size_t length = pdf_to_str_len(ctx_, title);
    return {true, std::string(bytes, length)};
  }

  // The object number of the page the entry's destination names (directly, by name,
  // or through a GoTo action); 0 when it names none by reference.
  std::uint32_t page_object_of(pdf_obj* item) {
    pdf_obj* dest = pdf_dict_get(ctx_, item, PDF_NAME(Dest));
    if (!dest) {
      pdf_obj* action = pdf_dict_get(ctx_, item, PDF_NAME(A));
      if (pdf_name_eq(ctx_, pdf_dict_get(ctx_, action, PDF_NAME(S)), PDF_NAME(GoTo))) {
        dest = pdf_dict_get(ctx_, action, PDF_NAME(D));
      }
    }
    // The steps go in this order because a name may lead to a dictionary, and the dictionary holds
    // the array under D.
    if (pdf_is_name(ctx_, dest) || pdf_is_string(ctx_, dest)) dest = named_destination(dest);
    if (pdf_is_dict(ctx_, dest)) dest = pdf_dict_get(ctx_, dest, PDF_NAME(D));
    if (!pdf_is_array(ctx_, dest)) return 0;
    // The page comes first in the array: [12 0 R /Fit] gives 12, while [3 /Fit] holds a plain
    // number and gives 0.
    pdf_obj* page = pdf_array_get(ctx_, dest, 0);
    return pdf_is_indirect(ctx_, page) ? static_cast<std::uint32_t>(pdf_to_num(ctx_, page)) : 0;
  }

  // A named destination: in the catalog's /Dests dictionary (older files), else in
  // the /Dests name tree; files may carry both.
  pdf_obj* named_destination(pdf_obj* name) {
    pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, doc_), PDF_NAME(Root));
    pdf_obj* dests = pdf_dict_get(ctx_, root, PDF_NAME(Dests));
    const char* key = pdf_is_name(ctx_, name) ? pdf_to_name(ctx_, name) : pdf_to_str_buf(ctx_, name);
    if (pdf_obj* found = pdf_dict_gets(ctx_, dests, key)) return found;
    if (pdf_is_string(ctx_, name)) return pdf_lookup_name(ctx_, doc_, PDF_NAME(Dests), name);
    // The name tree is keyed by strings, so a name object is looked up through a temporary string.
    // That string is owned here and is dropped even when the lookup throws; the error then goes on
    // to the fz_try around read().
    pdf_obj* as_string = pdf_new_string(ctx_, key, std::strlen(key));
    pdf_obj* found = nullptr;
    fz_var(found);
    fz_try(ctx_) { found = pdf_lookup_name(ctx_, doc_, PDF_NAME(Dests), as_string); }
    fz_always(ctx_) { pdf_drop_obj(ctx_, as_string); }
    fz_catch(ctx_) { fz_rethrow(ctx_); }
    return found;
  }

  fz_context* ctx_;
  pdf_document* doc_;
  std::set<int> visited_;
  OutlineList entries_;
  std::string error_;
  bool none_ = false;
};

struct ContextDeleter {
  void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};

// Takes the place of MuPDF's default output to stderr, so its messages land in the debug trace.
void quiet(void*, const char* message) { TRACE_DEBUG(kTarget, "pdf reader: {}", message); }

// One line for the log, with nested values shortened, such as Ok({Type: /Catalog, Pages: 2 0 R}).
std::string catalog_text(fz_context* ctx, pdf_document* doc) {
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  if (!pdf_is_dict(ctx, root)) return "Err(catalog missing)";
  std::string text = "Ok({";
  for (int i = 0, n = pdf_dict_len(ctx, root); i < n; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx, root, i);
    pdf_obj* value = pdf_dict_get_val(ctx, root, i);
    text += (i ? ", " : "") + std::string(pdf_to_name(ctx, key)) + ": ";
    // Has to come first: the other type tests look through a reference, and would print the object
    // it leads to instead of its number.
    if (pdf_is_indirect(ctx, value)) {
      text += std::to_string(pdf_to_num(ctx, value)) + " " + std::to_string(pdf_to_gen(ctx, value)) + " R";
    } else if (pdf_is_name(ctx, value)) {
      text += "/" + std::string(pdf_to_name(ctx, value));
    } else {
      text += pdf_is_dict(ctx, value) ? "<<...>>" : pdf_is_array(ctx, value) ? "[...]" : "...";
    }
  }
  return text + "})";
}

}  // namespace

// Gives each entry the level of the list it is in, and hangs a nested list on the entry before it.
// From A, [B, C], D at level 0 come A with children B and C at level 1, then D at level 0.
std::vector<OutlineNode> get_all_outlines(const PageMap& pages, const OutlineList& entries, std::uint64_t level) {
  std::vector<OutlineNode> result;
  for (const auto& entry : entries) {
    if (const auto* dest = std::get_if<OutlineDestination>(&entry.item)) {
      // 0 stands for an unknown page: the entry names none, or names an object that is not among
      // the pages.
      std::uint32_t page = 0;
      if (dest->page_object != 0) {
        std::uint32_t count = 0;
        for (const auto& [number, id] : pages) {
          // The page number is the place of the match in `pages`, counted from 1: a match on the
          // third entry gives 3.
          ++count;
          if (id.first == dest->page_object) {
            page = count;
            break;
          }
        }
      }
      result.push_back(
          {dest->title.is_string ? auto_detect_decode(dest->title.bytes) : std::string(), level, page, {}});
    } else {
      const auto& nested = std::get<OutlineList>(entry.item);
      if (!result.empty()) {
        result.back().children = get_all_outlines(pages, nested, level + 1);
      } else {
        // A list with no entry before it has no parent, so its entries move up to the current
        // level. read_list puts an item before each nested list, so its output does not come this
        // way.
        auto promoted = get_all_outlines(pages, nested, level);
        std::move(promoted.begin(), promoted.end(), std::back_inserter(result));
      }
    }
  }
  return result;
}

tl::expected<std::vector<OutlineNode>, std::string> gen_document_outline_from_path(const std::string& path) {
  TRACE_INFO(kTarget, "{}loading document from path: {}", kPrefix, debug_text::quote(path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in) {
    const std::string error = "cannot read " + path;
    TRACE_ERROR(kTarget, "{}failed to load document: {}", kPrefix, error);
    return tl::unexpected(error);
  }
  // fz_open_memory reads from this buffer without copying it, so it must outlive the stream and
  // the document; it is declared ahead of `release` for that reason.
  const std::string bytes = buffer.str();

  std::unique_ptr<fz_context, ContextDeleter> ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
  if (!ctx) return tl::unexpected(std::string("cannot create a PDF reader context"));
  fz_set_warning_callback(ctx.get(), quiet, nullptr);
  fz_set_error_callback(ctx.get(), quiet, nullptr);

  pdf_document* doc = nullptr;
  fz_stream* stream = nullptr;
  std::string load_error;
  // Both pointers are set inside fz_try and read after a possible longjmp; without fz_var their
  // values could be lost and the objects leaked.
  fz_var(doc);
  fz_var(stream);
  fz_try(ctx.get()) {
    stream = fz_open_memory(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = pdf_open_document_with_stream(ctx.get(), stream);
    if (pdf_needs_password(ctx.get(), doc) && !pdf_authenticate_password(ctx.get(), doc, "")) {
      // Leaves through the fz_catch below, like a file that does not parse.
      fz_throw(ctx.get(), FZ_ERROR_GENERIC, "document is encrypted");
    }
  }
  fz_catch(ctx.get()) { load_error = fz_caught_message(ctx.get()); }
  // Frees the document and the stream on each return from here on. It is declared after `ctx`, so
  // it runs while the context still exists, and the drop functions accept null when loading
  // stopped halfway.
  struct Release {
    fz_context* ctx;
    pdf_document*& doc;
    fz_stream*& stream;
    ~Release() {
      pdf_drop_document(ctx, doc);
      fz_drop_stream(ctx, stream);
    }
  } release{ctx.get(), doc, stream};
  if (!load_error.empty()) {
    TRACE_ERROR(kTarget, "{}failed to load document: {}", kPrefix, load_error);
    return tl::unexpected(load_error);
  }

  std::string catalog, outline_error;
  OutlineReader reader(ctx.get(), doc);
  PageMap pages;
  // The catalog text is only logged; a failure becomes part of that text and does not stop the
  // reading.
  fz_try(ctx.get()) { catalog = catalog_text(ctx.get(), doc); }
  fz_catch(ctx.get()) { catalog = std::string("Err(") + fz_caught_message(ctx.get()) + ")"; }
  TRACE_INFO(kTarget, "{}document catalog: {}", kPrefix, catalog);
  TRACE_INFO(kTarget, "{}getting document outlines", kPrefix);
  // The reader lives outside the fz_try, so a longjmp out of read() skips no destructor of its
  // members.
  fz_try(ctx.get()) { reader.read(); }
  fz_catch(ctx.get()) { outline_error = fz_caught_message(ctx.get()); }
  // A MuPDF error takes precedence over the reader's own cycle error.
  if (outline_error.empty()) outline_error = reader.error();
  if (!outline_error.empty()) {
    TRACE_ERROR(kTarget, "{}failed to get outlines: {}", kPrefix, outline_error);
    return tl::unexpected(outline_error);
  }
  // Decided before the pages are listed, which spares a document without bookmarks that walk.
  if (reader.none()) {
    TRACE_WARN(kTarget, "{}document has no outlines", kPrefix);
    return std::vector<OutlineNode>{};
  }
  TRACE_INFO(kTarget, "{}getting document pages", kPrefix);
  std::string pages_error;
  const auto held = checked_page_count(ctx.get(), doc);
  if (!held) {
    TRACE_ERROR(kTarget, "{}failed to get outlines: {}", kPrefix, held.error());
    return tl::unexpected(held.error());
  }
  fz_try(ctx.get()) {
    // The loop ends at the smaller of the two counts. Keys start at 1, so index 0 is stored as
    // page 1.
    for (int i = 0, n = std::min(pdf_count_pages(ctx.get(), doc), *held); i < n; ++i) {
      pdf_obj* page = pdf_lookup_page_obj(ctx.get(), doc, i);
      pages[static_cast<std::uint32_t>(i + 1)] = {static_cast<std::uint32_t>(pdf_to_num(ctx.get(), page)),
                                                  static_cast<std::uint16_t>(pdf_to_gen(ctx.get(), page))};
    }
  }
  fz_catch(ctx.get()) { pages_error = fz_caught_message(ctx.get()); }
  if (!pages_error.empty()) {
    TRACE_ERROR(kTarget, "{}failed to get outlines: {}", kPrefix, pages_error);
    return tl::unexpected(pages_error);
  }
  TRACE_INFO(kTarget, "{}processing outlines", kPrefix);
  auto nodes = get_all_outlines(pages, reader.entries(), 0);
  // The size counts top-level entries only, not their children.
  TRACE_INFO(kTarget, "{}successfully generated {} outline nodes", kPrefix, nodes.size());
  return nodes;
}

}  // namespace utils::pdf
