#pragma once
// Small files that claim far more than they hold, as a hostile or unlucky user uploads them.
#include <string>

namespace test_support {

// A one-page PDF whose page tree lists, at each of `levels` levels, one node `fan` times
// as its own kids: a couple of kilobytes that claim fan^levels pages.
std::string shared_page_tree_pdf(int levels = 10, int fan = 8);

}  // namespace test_support
