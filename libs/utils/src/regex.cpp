// Wraps PCRE2 for 8-bit UTF-8 text, with limits on the work one match may do. compile builds the
// code and a match context holding the limits; find runs one match, and the other search methods
// are loops or shortcuts over it. Only find reports a failure as such: the others fold it into no
// match, a shorter list or unchanged text. The width macro has to be defined before pcre2.h is
// included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "utils/regex.hpp"

#include <cstdio>
#include <cstdlib>

#include <pcre2.h>

namespace utils::regex {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  bool jit = false;
  // Both free functions accept null, so an Impl whose pattern failed to compile is destroyed
  // without special handling.
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

std::optional<std::string_view> Match::group(std::size_t index) const {
  // An index past the last group and a group that took no part in the match look the same to the
  // caller.
  if (index >= groups.size() || !groups[index]) return std::nullopt;
  return subject.substr(groups[index]->first, groups[index]->second - groups[index]->first);
}

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Regex has a null impl_, which the search methods dereference, so it may only be
// assigned to or destroyed.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

tl::expected<Regex, std::string> Regex::compile(std::string_view pattern, Limits limits) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The dollar sign matches only at the very end, not before a final newline, and invalid UTF-8 in
  // a subject does not make the match fail with an error.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_MATCH_INVALID_UTF;
  auto impl = std::make_unique<Impl>();
  impl->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
  if (!impl->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    return tl::make_unexpected("regex error at offset " + std::to_string(offset) + ": " +
                               reinterpret_cast<const char*>(buffer));
  }
  // A failed JIT compile is no error: pcre2_match then uses the interpreter.
  impl->jit = pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE) == 0;
  impl->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl->context, limits.match);
  pcre2_set_depth_limit(impl->context, limits.depth);
  return Regex(std::move(impl));
}

// For patterns the program cannot do without: one that does not compile prints its error and
// aborts the process.
Regex Regex::fixed(std::string_view pattern, Limits limits) {
  auto compiled = compile(pattern, limits);
  if (!compiled) {
    std::fprintf(stderr, "fixed pattern %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                 compiled.error().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

tl::expected<std::optional<Match>, Failure> Regex::find(std::string_view subject, std::size_t offset) const {
  // An offset equal to the size is allowed, since an empty match can still be found at the end.
  if (offset > subject.size()) return std::optional<Match>{};
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!data) return tl::make_unexpected(Failure::Error);
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0, data,
                             impl_->context);
  if (rc < 0) {
    pcre2_match_data_free(data);
    // No match is a successful result holding nothing; the error side is kept for limits and real
    // failures.
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      return tl::make_unexpected(Failure::LimitHit);
    return tl::make_unexpected(Failure::Error);
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = pcre2_get_ovector_count(data);
  Match match;
  match.subject = subject;
  // One slot per group plus slot 0 for the whole match, so unset groups keep their index and stay
  // empty.
  match.groups.resize(group_count() + 1);
  for (std::uint32_t i = 0; i < pairs && i < match.groups.size(); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    match.groups[i] =
        std::make_pair(static_cast<std::size_t>(ovector[2 * i]), static_cast<std::size_t>(ovector[2 * i + 1]));
  }
  pcre2_match_data_free(data);
  return std::optional<Match>(std::move(match));
}

bool Regex::is_match(std::string_view subject) const { return first(subject).has_value(); }

// A hit limit also gives nullopt; call find to tell it from no match.
std::optional<Match> Regex::first(std::string_view subject) const {
  auto found = find(subject);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t offset = 0;
  while (offset <= subject.size()) {
    auto found = find(subject, offset);
    // A failure ends the loop like a missing match, so the matches found before it are still
    // returned.
    if (!found || !*found) break;
    Match m = std::move(**found);
    std::size_t next = m.end();
    if (m.end() == m.start()) {
      // Step over one whole character after an empty match.
      next = m.end() + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(m));
    offset = next;
  }
  return out;
}

// The replacement is inserted literally, with no group references expanded. On a failure the whole
// subject comes back unchanged, not a half-replaced text.
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t offset = 0;
  while (offset <= subject.size()) {
    auto found = find(subject, offset);
    if (!found) return std::string(subject);
    if (!*found) break;
    const Match& m = **found;
    out.append(subject.substr(copied, m.start() - copied));
    out.append(replacement);
    copied = m.end();
    std::size_t next = m.end();
    if (m.end() == m.start()) {
      // After an empty match, the character stepped over is copied by hand. Replacing x* with "-"
      // in "ab" gives "-a-b-".
      if (next < subject.size()) {
        ++next;
        while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
        out.append(subject.substr(copied, next - copied));
        copied = next;
      } else {
        // An empty match at the end would be found again at the same offset forever.
        break;
      }
    }
    offset = next;
  }
  out.append(subject.substr(std::min(copied, subject.size())));
  return out;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  // PCRE2 wants a terminated name, which a string_view does not promise.
  const std::string key(name);
  const int n = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::size_t Regex::group_count() const {
  std::uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

}  // namespace utils::regex
