#pragma once
// Small files that claim far more than they hold, as a hostile or unlucky user uploads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

// A one-page PDF whose page tree lists, at each of `levels` levels, one node `fan` times
// as its own kids: a couple of kilobytes that claim fan^levels pages.
std::string shared_page_tree_pdf(int levels = 10, int fan = 8);

// A two-page PDF whose first page's one compressed content stream draws "early", then
// repeats `filler` until it holds at least `inflated_bytes`, then draws "late"; the
// second page draws "Second page text". A megabyte of `(x) Tj` compresses to about a
// kilobyte.
std::string content_bomb_pdf(std::size_t inflated_bytes, std::string_view filler = "(x) Tj\n");

// A two-page PDF like content_bomb_pdf's whose first page draws "early", then one form of
// `form_bytes` of white space `draws` times, then "late": a few kilobytes that make the
// page's content read `form_bytes` x `draws` bytes.
std::string form_bomb_pdf(std::size_t form_bytes, int draws);

// A two-page PDF whose first page draws "early" in a Type 1 font whose embedded file
// inflates to `inflated_bytes` of one repeated byte (about a megabyte compressed per
// gigabyte), then "late" in Helvetica; the second page draws "Second page text".
std::string font_bomb_pdf(std::uint64_t inflated_bytes);

// A PDF of `pages` pages, each drawing "Page <n> text" in a Type 1 font of its own whose
// embedded file inflates to `font_bytes`, as font_bomb_pdf's does.
std::string font_pages_pdf(int pages, std::uint64_t font_bytes);

// A PDF of `pages` pages, each drawing "Page <n> early", then the content `shared` (one
// compressed stream that every page draws, so the file stays small), then "Page <n> late".
// With `form` given, `shared` may draw it as /Fm. With `drawing_pages` given, only the
// first so many pages draw `shared`.
std::string shared_content_pages_pdf(int pages, const std::string& shared, const std::string& form = "",
                                     int drawing_pages = -1);

// A zip archive shaped as an Office document: a small "[Content_Types].xml" and the
// member `name`, `inflated` bytes of one repeated XML run deflated to a few hundred
// kilobytes. With `honest` false its headers claim 1 KB for the member.
std::string inflating_zip(const std::string& name, std::uint64_t inflated, bool honest = true);

}  // namespace test_support
