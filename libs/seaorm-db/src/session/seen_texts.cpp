#include "seen_texts.hpp"

#include <functional>

namespace seaorm_db::session {

// Far more texts than an application runs again and again; past it the pool starts over.
constexpr std::size_t kTextsKept = 4096;

bool SeenTexts::note(std::string_view sql) {
  const auto hash = std::hash<std::string_view>{}(sql);
  std::lock_guard lock(mu_);
  if (hashes_.size() >= kTextsKept) hashes_.clear();
  return !hashes_.insert(hash).second;
}

}  // namespace seaorm_db::session
