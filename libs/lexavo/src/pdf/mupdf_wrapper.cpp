/*
 * Wraps MuPDF documents and pages in movable owners with methods for rendering, links and text.
 * from_bytes opens a PDF and checks its page tree, load_page gives a WrappedPage, and the page's
 * methods return plain copies that hold no MuPDF memory. Work runs on the calling thread's
 * context, and a process-wide mutex guards opening, loading, rendering, links and text. MuPDF
 * reports errors by a long jump, caught with fz_try and fz_catch and turned into an error string
 * or a fallback value.
 */
#include "lexavo/pdf/mupdf_wrapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "mupdf_context.hpp"
#include "utils/pdf_page_tree.hpp"

namespace lexavo::pdf {
namespace {

using detail::thread_context;

std::string no_context() { return "cannot create a MuPDF context"; }

std::string caught(fz_context* ctx) { return fz_caught_message(ctx); }

// One link annotation as read under the lock; texts point into MuPDF's objects or
// are owned by MuPDF (uri) until released.
struct RawLink {
  fz_rect rect{};
  const char* name = nullptr;  // the named destination, when the link has one
  char* uri = nullptr;         // MuPDF's uri of any other link (fz_free it)
  // Stays -1 when the target is not resolved, and the link then gets no destination.
  int page = -1;
  float x = 0, y = 0;
};

// The name of a destination given as a name or a string; null for any other form.
const char* destination_name(fz_context* ctx, pdf_obj* dest) {
  if (pdf_is_name(ctx, dest)) return pdf_to_name(ctx, dest);
  if (pdf_is_string(ctx, dest)) return pdf_to_text_string(ctx, dest);
  return nullptr;
}

// The page and position of a named destination, from the document's names.
void resolve_named(fz_context* ctx, pdf_document* doc, pdf_obj* dest, RawLink& out) {
  // MuPDF stops at the catalog's /Dests when there is one; the name tree may hold it too.
  pdf_obj* target = pdf_lookup_dest(ctx, doc, dest);
  if (!target) target = pdf_lookup_name(ctx, doc, PDF_NAME(Dests), dest);
  if (pdf_is_dict(ctx, target)) target = pdf_dict_get(ctx, target, PDF_NAME(D));
  if (!pdf_is_array(ctx, target)) return;
  pdf_obj* page_obj = pdf_array_get(ctx, target, 0);
  // The page is either a plain number, counted from 0, or a reference to the page object, which is
  // looked up in the page tree.
  int page = pdf_is_int(ctx, page_obj) ? pdf_to_int(ctx, page_obj) : pdf_lookup_page_number(ctx, doc, page_obj);
  if (page < 0) return;
  out.page = page;
  // Only the XYZ form is read for a position, and turning that into page space needs the page
  // object. In other cases the page is kept and x and y stay 0.
  if (pdf_name_eq(ctx, pdf_array_get(ctx, target, 1), PDF_NAME(XYZ)) && pdf_is_indirect(ctx, page_obj)) {
    fz_rect mediabox;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page_obj, &mediabox, &ctm);
    fz_point p = fz_transform_point_xy(pdf_to_real(ctx, pdf_array_get(ctx, target, 2)),
                                       pdf_to_real(ctx, pdf_array_get(ctx, target, 3)), ctm);
    out.x = p.x;
    out.y = p.y;
  }
}

}  // namespace

std::mutex& mupdf_lock() {
  // Left on the heap so that it outlives static objects. It is not recursive: code that holds it
  // must not call a method that takes it.
  static auto* lock = new std::mutex();
  return *lock;
}

WrappedPdfDocument::WrappedPdfDocument(WrappedPdfDocument&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)), pages_(other.pages_) {}
WrappedPdfDocument& WrappedPdfDocument::operator=(WrappedPdfDocument&& other) noexcept {
  // The old document moves into other and is dropped by other's destructor.
  std::swap(doc_, other.doc_);
  std::swap(pages_, other.pages_);
  return *this;
}
WrappedPdfDocument::~WrappedPdfDocument() {
  if (!doc_) return;
  if (auto* ctx = thread_context()) fz_drop_document(ctx, doc_);
}

namespace {

// The document as MuPDF opens it, before its page tree is looked at.
tl::expected<pdf_document*, std::string> open_unchecked(std::string_view bytes) {
  fz_context* ctx = thread_context();
  if (!ctx) return tl::make_unexpected(no_context());
  std::lock_guard lock(mupdf_lock());
  fz_buffer* buffer = nullptr;
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  // fz_var keeps these values intact across the long jump; without it fz_always and fz_catch could
  // see stale pointers.
  fz_var(buffer);
  fz_var(stream);
  fz_var(doc);
  fz_try(ctx) {
    // The bytes are copied, so the caller's buffer need not outlive the document.
    buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    stream = fz_open_buffer(ctx, buffer);
    doc = pdf_open_document_with_stream(ctx, stream);
  }
  fz_always(ctx) {
    // The document keeps its own reference to the stream, so ours is dropped on success as well as
    // on failure. Dropping null does nothing.
    fz_drop_stream(ctx, stream);
    fz_drop_buffer(ctx, buffer);
  }
  // A return is allowed here but not inside fz_try, where it would skip MuPDF's unwinding of its
  // error stack.
  fz_catch(ctx) { return tl::make_unexpected(caught(ctx)); }
  return doc;
}

}  // namespace

tl::expected<WrappedPdfDocument, std::string> WrappedPdfDocument::from_bytes(std::string_view bytes) {
  auto doc = open_unchecked(bytes);
  if (!doc) return tl::make_unexpected(doc.error());
  // From here opened owns the document, so the error return below drops it too.
  WrappedPdfDocument opened(&(*doc)->super);
  std::lock_guard lock(mupdf_lock());
  auto pages = utils::pdf::checked_page_count(thread_context(), *doc);
  if (!pages) return tl::make_unexpected(pages.error());
  opened.pages_ = *pages;
  return opened;
}

std::optional<std::string> page_tree_refusal(std::string_view bytes) {
  auto doc = open_unchecked(bytes);
  // Bytes that do not open give no refusal: only the page tree is judged here.
  if (!doc) return std::nullopt;
  std::lock_guard lock(mupdf_lock());
  fz_context* ctx = thread_context();
  auto pages = utils::pdf::checked_page_count(ctx, *doc);
  fz_drop_document(ctx, &(*doc)->super);
  if (!pages) return pages.error();
  return std::nullopt;
}

tl::expected<int, std::string> WrappedPdfDocument::page_count() const {
  fz_context* ctx = thread_context();
  if (!ctx) return tl::make_unexpected(no_context());
  std::lock_guard lock(mupdf_lock());
  int count = 0;
  fz_try(ctx) { count = fz_count_pages(ctx, doc_); }
  // With a claimed count of 1000 and 3 pages accepted at opening, the result is 3.
  fz_catch(ctx) { return tl::make_unexpected(caught(ctx)); }
  // The tree's own count may claim more than it holds.
  return std::min(count, pages_);
}

bool WrappedPdfDocument::needs_password() const {
  fz_context* ctx = thread_context();
  if (!ctx) return false;
  std::lock_guard lock(mupdf_lock());
  int needs = 0;
  fz_try(ctx) { needs = fz_needs_password(ctx, doc_); }
  fz_catch(ctx) { needs = 0; }
  return needs != 0;
}

tl::expected<WrappedPage, std::string> WrappedPdfDocument::load_page(int index) const {
  fz_context* ctx = thread_context();
  if (!ctx) return tl::make_unexpected(no_context());
  std::lock_guard lock(mupdf_lock());
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) { page = fz_load_page(ctx, doc_, index); }
  fz_catch(ctx) { return tl::make_unexpected(caught(ctx)); }
  return WrappedPage(doc_, page, index);
}

WrappedPage::WrappedPage(WrappedPage&& other) noexcept
    : doc_(other.doc_), page_(std::exchange(other.page_, nullptr)), number_(other.number_) {}
WrappedPage& WrappedPage::operator=(WrappedPage&& other) noexcept {
  std::swap(doc_, other.doc_);
  std::swap(page_, other.page_);
  std::swap(number_, other.number_);
  return *this;
}
WrappedPage::~WrappedPage() {
  if (!page_) return;
  if (auto* ctx = thread_context()) fz_drop_page(ctx, page_);
}

Rect WrappedPage::bounds() const {
  fz_context* ctx = thread_context();
  if (!ctx) return {};
  fz_rect r = fz_empty_rect;
  fz_try(ctx) { r = fz_bound_page(ctx, page_); }
  fz_catch(ctx) { r = fz_empty_rect; }
  return {r.x0, r.y0, r.x1, r.y1};
}

tl::expected<imaging::Image, std::string> WrappedPage::to_pixmap(float scale, bool alpha, bool show_extras) const {
  fz_context* ctx = thread_context();
  if (!ctx) return tl::make_unexpected(no_context());
  const fz_matrix ctm = fz_scale(scale, scale);
  const Rect b = bounds();
  // Rounded to whole pixels after scaling: a 595 x 842 page at scale 2 becomes 1190 x 1684, or
  // 2,003,960 pixels.
  const fz_irect area = fz_round_rect(fz_transform_rect(fz_make_rect(b[0], b[1], b[2], b[3]), ctm));
  const auto w = static_cast<std::uint64_t>(std::max(0, area.x1 - area.x0));
  const auto h = static_cast<std::uint64_t>(std::max(0, area.y1 - area.y0));
  // Tested before the pixel buffer is allocated. Both sides are 64-bit values below 2^31, so the
  // product cannot overflow.
  if (w * h > kMaxRenderPixels)
    return tl::make_unexpected(
        fmt::format("a render of {}x{} pixels is above the limit of {} pixels", w, h, kMaxRenderPixels));
  // MuPDF draws straight into the image's buffer: a large page is held once, not twice.
  imaging::Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.channels = alpha ? 4 : 3;
  image.pixels.resize(w * h * image.channels);
  {
    std::lock_guard lock(mupdf_lock());
    fz_pixmap* pix = nullptr;
    fz_device* device = nullptr;
    fz_var(pix);
    fz_var(device);
    fz_try(ctx) {
      // The pixmap borrows the image's memory, so dropping it leaves the pixels in place.
      pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), area, nullptr, alpha ? 1 : 0,
                                             image.pixels.data());
      // With alpha the page starts fully transparent; without it, white, because a page does not
      // paint its own paper.
      if (alpha) fz_clear_pixmap(ctx, pix);
      else fz_clear_pixmap_with_value(ctx, pix, 0xFF);
      // The scale sits in the device, which is why the page is run with the identity matrix.
      device = fz_new_draw_device(ctx, ctm, pix);
      if (show_extras) fz_run_page(ctx, page_, device, fz_identity, nullptr);
      else fz_run_page_contents(ctx, page_, device, fz_identity, nullptr);
      // Closing finishes pending drawing and must succeed before the pixels are used; dropping
      // alone does not do that.
      fz_close_device(ctx, device);
    }
    fz_always(ctx) {
      fz_drop_device(ctx, device);
      fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) { return tl::make_unexpected(caught(ctx)); }
  }
  return image;
}

tl::expected<std::vector<Link>, std::string> WrappedPage::links() const {
  fz_context* ctx = thread_context();
  if (!ctx) return tl::make_unexpected(no_context());
  std::lock_guard lock(mupdf_lock());
  std::vector<RawLink> raw;
  int count = 0;
  pdf_document* doc = pdf_document_from_fz_document(ctx, doc_);
  pdf_page* page = pdf_page_from_fz_page(ctx, page_);
  // A document that is not a PDF gives an empty list, not an error.
  if (!doc || !page) return std::vector<Link>{};
  pdf_obj* annots = nullptr;
  fz_matrix ctm = fz_identity;
  fz_try(ctx) {
    annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    count = pdf_array_len(ctx, annots);
    pdf_page_transform(ctx, page, nullptr, &ctm);
  }
  fz_catch(ctx) { return tl::make_unexpected(caught(ctx)); }
  // Resized between the two try blocks, so a C++ exception from the allocation cannot leave an
  // open fz_try.
  raw.resize(static_cast<std::size_t>(count));
  fz_try(ctx) {
    for (int i = 0; i < count; ++i) {
      RawLink& out = raw[static_cast<std::size_t>(i)];
      pdf_obj* annot = pdf_array_get(ctx, annots, i);
      // Slots of other annotations stay empty and are passed over when the links are built.
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) continue;
      out.rect = fz_transform_rect(pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect))), ctm);
      pdf_obj* dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
      pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
      // A GoTo action is treated like a direct destination; other actions go through
      // pdf_parse_link_action.
      if (!dest && pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        dest = pdf_dict_get(ctx, action, PDF_NAME(D));
      if (const char* name = dest ? destination_name(ctx, dest) : nullptr) {
        out.name = name;
        resolve_named(ctx, doc, dest, out);
        continue;
      }
      out.uri = dest     ? pdf_parse_link_dest(ctx, doc, dest)
                : action ? pdf_parse_link_action(ctx, doc, action, number_)
                         : nullptr;
      // A link inside the document is resolved to a page counted from 0 over all chapters; an
      // external one keeps only its uri.
      if (out.uri && !fz_is_external_link(ctx, out.uri)) {
        float x = 0, y = 0;
        fz_location loc = fz_resolve_link(ctx, doc_, out.uri, &x, &y);
        if (loc.page >= 0) {
          out.page = fz_page_number_from_location(ctx, doc_, loc);
          out.x = x;
          out.y = y;
        }
      }
    }
  }
  fz_catch(ctx) {
    // The uris belong to this method until freed; slots not reached hold null, which fz_free
    // accepts.
    for (auto& r : raw) fz_free(ctx, r.uri);
    return tl::make_unexpected(caught(ctx));
  }
  std::vector<Link> links;
  for (auto& r : raw) {
    if (!r.name && !r.uri) continue;
    Link link;
    link.rect = {r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1};
    // Copied while the lock is held and before the uri is freed. A destination named intro becomes
    // #nameddest=intro.
    link.uri = r.name ? "#nameddest=" + std::string(r.name) : std::string(r.uri);
    if (r.page >= 0) link.destination = LinkDestination{r.page, r.x, r.y};
    fz_free(ctx, r.uri);
    links.push_back(std::move(link));
  }
  return links;
}

tl::expected<TextLines, std::string> WrappedPage::to_text_page(int flags) const {
  fz_context* ctx = thread_context();
  if (!ctx) return tl::make_unexpected(no_context());
  std::lock_guard lock(mupdf_lock());
  TextLines lines;
  fz_stext_page* text = nullptr;
  fz_var(text);
  fz_try(ctx) {
    fz_stext_options options{};
    options.flags = flags;
    text = fz_new_stext_page_from_page(ctx, page_, &options);
  }
  fz_catch(ctx) { return tl::make_unexpected(caught(ctx)); }
  for (fz_stext_block* block = text->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      std::vector<TextChar> chars;
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        // The quad may be slanted, as in rotated text; this is the upright box around it.
        const fz_rect r = fz_rect_from_quad(ch->quad);
        chars.push_back(TextChar{ch->c, {r.x0, r.y0, r.x1, r.y1}});
      }
      lines.push_back(std::move(chars));
    }
  }
  // The characters are already copied, so the result does not depend on this page.
  fz_drop_stext_page(ctx, text);
  return lines;
}

}  // namespace lexavo::pdf
