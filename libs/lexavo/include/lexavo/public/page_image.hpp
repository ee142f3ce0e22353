#pragma once
// A PDF page rendered to an RGB image.

#include "lexavo/pdf/mupdf_wrapper.hpp"
#include "lexavo/public/image.hpp"

namespace lexavo::imaging {

// The whole page (annotations and widgets included) scaled by `scale`, 8-bit RGB.
// Renders above 64 megapixels are refused.
tl::expected<Image, std::string> pdf_page_to_image(const pdf::WrappedPage& page, float scale);

}  // namespace lexavo::imaging
