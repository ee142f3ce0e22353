#include "utils/pdf_text.hpp"

#include <memory>

#include <mupdf/fitz.h>

#include "tracing/tracing.hpp"

namespace utils::pdf {
namespace {

constexpr const char* kTarget = "utils::pdf_text";

struct ContextDeleter {
  void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};

void quiet(void*, const char* message) { TRACE_DEBUG(kTarget, "pdf reader: {}", message); }

}  // namespace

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
