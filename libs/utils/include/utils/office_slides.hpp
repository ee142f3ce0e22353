#pragma once
// The slides of a presentation package that a reader cannot read: the presentation names
// them, but their part is missing from the package or is not XML. The office suite draws
// such a slide as a blank page and says nothing, so only the package tells the loss.
#include <string>
#include <vector>

namespace utils::office {

// One line for each such slide, by its number in the presentation, in the words of a
// left-out sheet: "Slide 2 was left out: its part ppt/slides/slide2.xml is missing" (or
// "is not XML"). Nothing for a file that is no such package or whose presentation part
// cannot be read.
std::vector<std::string> left_out_slides(const std::string& path);
// The same of the package read through `fd`, which stays the caller's: the bytes judged
// are those of the file the caller opened (and may have digested), not of whatever its
// path names by now.
std::vector<std::string> left_out_slides(int fd);

}  // namespace utils::office
