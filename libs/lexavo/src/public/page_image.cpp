#include "lexavo/public/page_image.hpp"

namespace lexavo::imaging {

tl::expected<Image, std::string> pdf_page_to_image(const pdf::WrappedPage& page, float scale) {
  // The pixmap's samples are taken as they are: a PNG round trip gives the same pixels.
  return page.to_pixmap(scale, false, true);
}

}  // namespace lexavo::imaging
