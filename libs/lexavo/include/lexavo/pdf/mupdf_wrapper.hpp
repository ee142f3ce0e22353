#pragma once
// A thin access layer over MuPDF. Every operation that calls into MuPDF's document
// code runs under one process-wide lock, so one MuPDF call runs at a time in the
// process; each thread works through its own MuPDF context.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "lexavo/public/image.hpp"

struct fz_document;
struct fz_page;

namespace lexavo::pdf {

// Held around every wrapped MuPDF call; guards no data of its own.
std::mutex& mupdf_lock();

using Rect = std::array<float, 4>;  // x0, y0, x1, y1 in page space (points, origin top-left)

struct LinkDestination {
  int page = 0;  // 0-based
  float x = 0;
  float y = 0;
};

struct Link {
  Rect rect{};
  std::string uri;
  std::optional<LinkDestination> destination;  // when the link leads into this document
};

// One character of a page's structured text: its code point and the bounding box of
// its quad, in the page space of the links.
struct TextChar {
  std::int32_t code = 0;
  Rect rect{};
};
// The page's text lines (text blocks only, in order), each as its characters.
using TextLines = std::vector<std::vector<TextChar>>;

// Renders above this many pixels are refused before anything is allocated.
inline constexpr std::uint64_t kMaxRenderPixels = 64'000'000;

class WrappedPage;

// Why the document's page tree is refused (see WrappedPdfDocument::from_bytes); nothing
// when the tree is sound or the bytes cannot be opened at all (the reader says why then).
std::optional<std::string> page_tree_refusal(std::string_view bytes);

class WrappedPdfDocument {
 public:
  // The bytes are copied; the caller may release them once this returns. A document whose
  // page tree claims more than the file holds is refused here, before any page is read.
  static tl::expected<WrappedPdfDocument, std::string> from_bytes(std::string_view bytes);
  WrappedPdfDocument(WrappedPdfDocument&&) noexcept;
  WrappedPdfDocument& operator=(WrappedPdfDocument&&) noexcept;
  ~WrappedPdfDocument();

  tl::expected<int, std::string> page_count() const;
  tl::expected<WrappedPage, std::string> load_page(int index) const;
  // Whether the document is encrypted with a password it cannot be read without.
  bool needs_password() const;

 private:
  explicit WrappedPdfDocument(fz_document* doc) : doc_(doc) {}
  fz_document* doc_ = nullptr;
  int pages_ = 0;  // found by walking the page tree
};

class WrappedPage {
 public:
  WrappedPage(WrappedPage&&) noexcept;
  WrappedPage& operator=(WrappedPage&&) noexcept;
  ~WrappedPage();

  // The page's bounds (read without the lock).
  Rect bounds() const;
  // The page scaled by `scale` as RGB (RGBA with `alpha`); with `show_extras` the
  // annotations and form widgets are drawn too.
  tl::expected<imaging::Image, std::string> to_pixmap(float scale, bool alpha, bool show_extras) const;
  // Every link of the page, read from its /Annots in order. A destination given by
  // name gets the uri "#nameddest=" + name and the page the document's names give
  // (none when the name is undefined); other links keep MuPDF's uri.
  tl::expected<std::vector<Link>, std::string> links() const;
  // The page's structured text (built with MuPDF's option `flags`) as lines of characters.
  tl::expected<TextLines, std::string> to_text_page(int flags) const;

 private:
  friend class WrappedPdfDocument;
  WrappedPage(fz_document* doc, fz_page* page, int number) : doc_(doc), page_(page), number_(number) {}
  fz_document* doc_ = nullptr;  // borrowed from the document, which outlives its pages
  fz_page* page_ = nullptr;
  int number_ = 0;
};

}  // namespace lexavo::pdf
