/*
 * Returns valid UTF-8 without NUL unchanged; otherwise repairs the text and turns each NUL into
 * U+FFFD.
 */
#include "pipeline_job/storable_text.hpp"

#include "utils/utf8.hpp"

namespace pipeline_job {

std::string storable_text(std::string_view text) {
  if (text.find('\0') == std::string_view::npos && !utils::utf8::find_invalid(text)) return std::string(text);
  std::string out = utils::utf8::lossy(text);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Each replacement adds two bytes, so the search resumes three bytes on.
  for (auto at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + kReplacement.size()))
    out.replace(at, 1, kReplacement);
  return out;
}

}  // namespace pipeline_job
