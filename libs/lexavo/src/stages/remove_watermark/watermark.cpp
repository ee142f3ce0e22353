#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "../../pdf/mupdf_context.hpp"
#include "lexavo/error.hpp"
#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "lexavo/stages/remove_watermark.hpp"
#include "tracing/tracing.hpp"
#include "utils/pdf_page_tree.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kTarget = "lexavo::stages::remove_watermark::watermark";

using Result = tl::expected<void, std::string>;

std::string mupdf_error(std::string message) {
  return DocProcError{DocProcError::Kind::PdfObjectError, std::move(message)}.display();
}

// The PDF object layer of one document; each call holds the process-wide MuPDF lock.
class PdfObjects {
 public:
  explicit PdfObjects(fz_context* ctx) : ctx_(ctx) {}
  ~PdfObjects() {
    std::lock_guard lock(pdf::mupdf_lock());
    for (auto* obj : owned_) pdf_drop_obj(ctx_, obj);
    pdf_drop_document(ctx_, doc_);
  }

  Result open(std::string_view bytes) {
    std::lock_guard lock(pdf::mupdf_lock());
    fz_buffer* buffer = nullptr;
    fz_stream* stream = nullptr;
    fz_var(buffer);
    fz_var(stream);
    fz_try(ctx_) {
      buffer = fz_new_buffer_from_copied_data(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      stream = fz_open_buffer(ctx_, buffer);
      doc_ = pdf_open_document_with_stream(ctx_, stream);
    }
    fz_always(ctx_) {
      fz_drop_stream(ctx_, stream);
      fz_drop_buffer(ctx_, buffer);
    }
    fz_catch(ctx_) { return tl::make_unexpected(mupdf_error(fz_caught_message(ctx_))); }
    return {};
  }

  tl::expected<int, std::string> page_count() {
    std::lock_guard lock(pdf::mupdf_lock());
    auto held = utils::pdf::checked_page_count(ctx_, doc_);
    if (!held) return tl::make_unexpected(mupdf_error(held.error()));
    int n = 0;
    fz_try(ctx_) { n = pdf_count_pages(ctx_, doc_); }
    fz_catch(ctx_) { return tl::make_unexpected(mupdf_error(fz_caught_message(ctx_))); }
    return std::min(n, *held);  // the tree's own count may claim more than it holds
  }

  // The page object and its content stream references, in order.
  tl::expected<std::pair<pdf_obj*, std::vector<pdf_obj*>>, std::string> page_contents(int index) {
    std::lock_guard lock(pdf::mupdf_lock());
    std::vector<pdf_obj*> refs;
    pdf_obj* page = nullptr;
    fz_var(page);
    fz_try(ctx_) {
      page = pdf_lookup_page_obj(ctx_, doc_, index);
      pdf_obj* contents = pdf_dict_get(ctx_, page, PDF_NAME(Contents));
      if (pdf_is_array(ctx_, contents)) {
        const int n = pdf_array_len(ctx_, contents);
        refs.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) refs.push_back(pdf_array_get(ctx_, contents, i));
      } else if (contents) {
        refs.push_back(contents);
      }
    }
    fz_catch(ctx_) { return tl::make_unexpected(mupdf_error(fz_caught_message(ctx_))); }
    return std::make_pair(page, std::move(refs));
  }

  // The stream's content, decoded by its filters; none when the object is no stream.
  tl::expected<std::optional<std::string>, std::string> read_stream(pdf_obj* ref) {
    std::lock_guard lock(pdf::mupdf_lock());
    std::string content;
    bool is_stream = false, too_large = false;
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx_) {
      is_stream = pdf_is_stream(ctx_, ref);
      if (is_stream) {
        stream = pdf_open_stream(ctx_, ref);
        unsigned char chunk[65536];
        while (std::size_t got = fz_read(ctx_, stream, chunk, sizeof chunk)) {
          if (content.size() + got > kMaxContentStreamBytes) {
            too_large = true;
            break;
          }
          content.append(reinterpret_cast<const char*>(chunk), got);
        }
      }
    }
    fz_always(ctx_) { fz_drop_stream(ctx_, stream); }
    fz_catch(ctx_) {
      return tl::make_unexpected("Failed to decompress content: " + mupdf_error(fz_caught_message(ctx_)));
    }
    if (too_large)
      return tl::make_unexpected(
          fmt::format("Failed to decompress content: a content stream decodes past {} bytes", kMaxContentStreamBytes));
    if (!is_stream) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(content));
  }

  // A new uncompressed stream with the old one's dictionary less Length and Filter.
  tl::expected<pdf_obj*, std::string> add_clean_copy(pdf_obj* ref, const std::string& content) {
    std::lock_guard lock(pdf::mupdf_lock());
    pdf_obj* dict = nullptr;
    fz_buffer* buffer = nullptr;
    pdf_obj* added = nullptr;
    fz_var(dict);
    fz_var(buffer);
    fz_var(added);
    fz_try(ctx_) {
      dict = pdf_copy_dict(ctx_, ref);
      pdf_dict_del(ctx_, dict, PDF_NAME(Length));
      pdf_dict_del(ctx_, dict, PDF_NAME(Filter));
      buffer =
          fz_new_buffer_from_copied_data(ctx_, reinterpret_cast<const unsigned char*>(content.data()), content.size());
      added = pdf_add_stream(ctx_, doc_, buffer, dict, 0);
    }
    fz_always(ctx_) {
      fz_drop_buffer(ctx_, buffer);
      pdf_drop_obj(ctx_, dict);
    }
    fz_catch(ctx_) { return tl::make_unexpected(mupdf_error(fz_caught_message(ctx_))); }
    owned_.push_back(added);
    return added;
  }

  Result set_contents(pdf_obj* page, const std::vector<pdf_obj*>& refs) {
    std::lock_guard lock(pdf::mupdf_lock());
    pdf_obj* array = nullptr;
    fz_var(array);
    fz_try(ctx_) {
      if (refs.size() == 1) {
        pdf_dict_put(ctx_, page, PDF_NAME(Contents), refs.front());
      } else {
        array = pdf_new_array(ctx_, doc_, static_cast<int>(refs.size()));
        for (auto* ref : refs) pdf_array_push(ctx_, array, ref);
        pdf_dict_put(ctx_, page, PDF_NAME(Contents), array);
      }
    }
    fz_always(ctx_) { pdf_drop_obj(ctx_, array); }
    fz_catch(ctx_) { return tl::make_unexpected(mupdf_error(fz_caught_message(ctx_))); }
    return {};
  }

  tl::expected<std::string, std::string> save() {
    std::lock_guard lock(pdf::mupdf_lock());
    fz_buffer* buffer = nullptr;
    fz_output* out = nullptr;
    std::string bytes;
    fz_var(buffer);
    fz_var(out);
    fz_try(ctx_) {
      buffer = fz_new_buffer(ctx_, 8192);
      out = fz_new_output_with_buffer(ctx_, buffer);
      pdf_write_options options = pdf_default_write_options;
      pdf_write_document(ctx_, doc_, out, &options);
      fz_close_output(ctx_, out);
      unsigned char* data = nullptr;
      const std::size_t size = fz_buffer_storage(ctx_, buffer, &data);
      bytes.assign(reinterpret_cast<const char*>(data), size);
    }
    fz_always(ctx_) {
      fz_drop_output(ctx_, out);
      fz_drop_buffer(ctx_, buffer);
    }
    fz_catch(ctx_) { return tl::make_unexpected(mupdf_error(fz_caught_message(ctx_))); }
    return bytes;
  }

 private:
  fz_context* ctx_;
  pdf_document* doc_ = nullptr;
  std::vector<pdf_obj*> owned_;
};

// Why the rewrite did not happen, and whether the file itself does not open as a PDF.
struct RewriteFailure {
  RewriteFailure(std::string why, bool not_opened = false)  // NOLINT: the readers' texts convert
      : text(std::move(why)), unopened(not_opened) {}
  std::string text;
  bool unopened;
};

tl::expected<std::string, RewriteFailure> rewrite(std::string_view bytes) {
  fz_context* ctx = pdf::detail::thread_context();
  if (!ctx) return tl::make_unexpected(RewriteFailure{mupdf_error("cannot create a MuPDF context")});
  PdfObjects doc(ctx);
  if (auto opened = doc.open(bytes); !opened) return tl::make_unexpected(RewriteFailure{opened.error(), true});
  auto pages = doc.page_count();
  if (!pages) return tl::make_unexpected(pages.error());
  for (int p = 0; p < *pages; ++p) {
    auto contents = doc.page_contents(p);
    if (!contents) return tl::make_unexpected(contents.error());
    auto& [page, refs] = *contents;
    bool replaced = false;
    for (auto& ref : refs) {
      auto content = doc.read_stream(ref);
      if (!content) return tl::make_unexpected(content.error());
      if (!*content || !remove_watermark_sequences(**content)) continue;
      auto added = doc.add_clean_copy(ref, **content);
      if (!added) return tl::make_unexpected(added.error());
      ref = *added;
      replaced = true;
    }
    if (replaced)
      if (auto set = doc.set_contents(page, refs); !set) return tl::make_unexpected(set.error());
  }
  return doc.save();
}

}  // namespace

pipeline::StageResult RemoveWatermarkStage::run(pipeline::PipelineContext& context) const {
  auto rewritten = rewrite(context.content);
  if (!rewritten) {
    // A file that does not open is refused by the reader after this stage, which tells
    // why; only a readable PDF left with its watermark is worth an error.
    TRACE_EVENT(rewritten.error().unopened ? spdlog::level::debug : spdlog::level::err, kTarget,
                "RemoveWatermarkStage failed (will be skipped): {}", rewritten.error().text);
    return {};
  }
  context.content = std::move(*rewritten);
  return {};
}

}  // namespace lexavo::stages
