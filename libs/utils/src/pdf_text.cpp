/*
 * Collects text from every page of a document into one string: either the laid-out text, or the
 * replacement texts attached to marked content. Both go through read_pages, which owns the reader
 * context and the document and hands each page function the same output string. A MuPDF error
 * inside a page function is rethrown after its own cleanup, caught in read_pages and returned as
 * the error, and the text gathered so far is dropped.
 */
#include "utils/pdf_text.hpp"

#include <memory>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "tracing/tracing.hpp"

namespace utils::pdf {
namespace {

constexpr const char* kTarget = "utils::pdf_text";

struct ContextDeleter {
  void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};

// Replaces MuPDF's default printing to stderr, for warnings and errors alike.
void quiet(void*, const char* message) { TRACE_DEBUG(kTarget, "pdf reader: {}", message); }

// A content processor that takes only the replacement texts of marked content.
struct MarkedTexts {
  // Must stay the first member: MuPDF sees only a pdf_processor, and take_marked_text casts that
  // pointer back.
  pdf_processor super;
  std::string* out;
};

// Called for each BDC operator; the cooked argument is the property list already resolved, even
// where the page only names it.
void take_marked_text(fz_context* ctx, pdf_processor* proc, const char*, pdf_obj*, pdf_obj* cooked) {
  pdf_obj* actual = pdf_dict_get(ctx, cooked, PDF_NAME(ActualText));
  if (!pdf_is_string(ctx, actual)) return;
  std::string& out = *reinterpret_cast<MarkedTexts*>(proc)->out;
  out += pdf_to_text_string(ctx, actual);
  out += '\n';
}

// Runs `per_page(ctx, doc, page_number, out)` on every page of the document at `path`, on
// a reader context of its own; what they wrote, or the reader's error.
template <class PerPage>
tl::expected<std::string, std::string> read_pages(const std::string& path, PerPage per_page) {
  std::unique_ptr<fz_context, ContextDeleter> owner(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
  fz_context* ctx = owner.get();
  if (!ctx) return tl::unexpected(std::string("cannot create a PDF reader context"));
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  std::string out;
  std::string error;
  fz_document* doc = nullptr;
  // Without this, the value assigned inside the try could be lost when an error jumps out, and the
  // document would leak.
  fz_var(doc);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, path.c_str());
    const int pages = fz_count_pages(ctx, doc);
    for (int i = 0; i < pages; ++i) per_page(ctx, doc, i, out);
  }
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  // Copied into a std::string because the message belongs to the context, which is dropped on
  // return.
  fz_catch(ctx) { error = fz_caught_message(ctx); }
  if (!error.empty()) return tl::unexpected(error);
  return out;
}

void page_text(fz_context* ctx, fz_document* doc, int number, std::string& out) {
  // Made before the try: if this throws, there is nothing to release yet.
  fz_stext_page* page = fz_new_stext_page_from_page_number(ctx, doc, number, nullptr);
  fz_buffer* buffer = nullptr;
  fz_var(buffer);
  fz_try(ctx) {
    buffer = fz_new_buffer_from_stext_page(ctx, page);
    out.append(reinterpret_cast<const char*>(buffer->data), buffer->len);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buffer);
    fz_drop_stext_page(ctx, page);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

void page_marked_texts(fz_context* ctx, fz_document* doc, int number, std::string& out) {
  pdf_document* pdf = pdf_specifics(ctx, doc);
  // Formats other than PDF have no marked content to read, so they yield an empty text and no
  // error.
  if (!pdf) return;
  pdf_page* page = pdf_load_page(ctx, pdf, number);
  MarkedTexts* proc = nullptr;
  fz_var(proc);
  fz_try(ctx) {
    // The memory comes zeroed, and operators without a handler are skipped, so BDC is the only one
    // acted on.
    proc = static_cast<MarkedTexts*>(pdf_new_processor(ctx, sizeof(MarkedTexts)));
    proc->super.op_BDC = take_marked_text;
    proc->out = &out;
    pdf_process_contents(ctx, &proc->super, pdf, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page),
                         nullptr);
    pdf_close_processor(ctx, &proc->super);
  }
  fz_always(ctx) {
    if (proc) pdf_drop_processor(ctx, &proc->super);
    fz_drop_page(ctx, &page->super);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

tl::expected<std::string, std::string> marked_texts_of_file(const std::string& path) {
  return read_pages(path, page_marked_texts);
}

tl::expected<std::string, std::string> text_of_file(const std::string& path) { return read_pages(path, page_text); }

}  // namespace utils::pdf
