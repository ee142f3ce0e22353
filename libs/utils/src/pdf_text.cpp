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

void quiet(void*, const char* message) { TRACE_DEBUG(kTarget, "pdf reader: {}", message); }

// A content processor that takes only the replacement texts of marked content.
struct MarkedTexts {
  pdf_processor super;
  std::string* out;
};

void take_marked_text(fz_context* ctx, pdf_processor* proc, const char*, pdf_obj*, pdf_obj* cooked) {
  pdf_obj* actual = pdf_dict_get(ctx, cooked, PDF_NAME(ActualText));
  if (!pdf_is_string(ctx, actual)) return;
  std::string& out = *reinterpret_cast<MarkedTexts*>(proc)->out;
  out += pdf_to_text_string(ctx, actual);
  out += '\n';
}

}  // namespace

tl::expected<std::string, std::string> marked_texts_of_file(const std::string& path) {
  std::unique_ptr<fz_context, ContextDeleter> owner(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
  fz_context* ctx = owner.get();
  if (!ctx) return tl::unexpected(std::string("cannot create a PDF reader context"));
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  std::string texts;
  std::string error;
  pdf_document* doc = nullptr;
  pdf_page* page = nullptr;
  MarkedTexts* proc = nullptr;
  fz_var(doc);
  fz_var(page);
  fz_var(proc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    proc = static_cast<MarkedTexts*>(pdf_new_processor(ctx, sizeof(MarkedTexts)));
    proc->super.op_BDC = take_marked_text;
    proc->out = &texts;
    const int pages = pdf_count_pages(ctx, doc);
    for (int i = 0; i < pages; ++i) {
      page = pdf_load_page(ctx, doc, i);
      pdf_process_contents(ctx, &proc->super, doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page),
                           nullptr);
      fz_drop_page(ctx, &page->super);
      page = nullptr;
    }
    pdf_close_processor(ctx, &proc->super);
  }
  fz_always(ctx) {
    if (page) fz_drop_page(ctx, &page->super);
    if (proc) pdf_drop_processor(ctx, &proc->super);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) { error = fz_caught_message(ctx); }
  if (!error.empty()) return tl::unexpected(error);
  return texts;
}

tl::expected<std::string, std::string> text_of_file(const std::string& path) {
  std::unique_ptr<fz_context, ContextDeleter> owner(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
  fz_context* ctx = owner.get();
  if (!ctx) return tl::unexpected(std::string("cannot create a PDF reader context"));
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  std::string text;
  std::string error;
  fz_document* doc = nullptr;
  fz_stext_page* page = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(doc);
  fz_var(page);
  fz_var(buffer);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, path.c_str());
    const int pages = fz_count_pages(ctx, doc);
    for (int i = 0; i < pages; ++i) {
      page = fz_new_stext_page_from_page_number(ctx, doc, i, nullptr);
      buffer = fz_new_buffer_from_stext_page(ctx, page);
      text.append(reinterpret_cast<const char*>(buffer->data), buffer->len);
      fz_drop_buffer(ctx, buffer);
      buffer = nullptr;
      fz_drop_stext_page(ctx, page);
      page = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buffer);
    fz_drop_stext_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) { error = fz_caught_message(ctx); }
  if (!error.empty()) return tl::unexpected(error);
  return text;
}

}  // namespace utils::pdf
