#pragma once
// Regular expressions over UTF-8 text (PCRE2 underneath): Unicode classes, `$` only at
// the very end, `\uHHHH` escapes, JIT-compiled where the platform allows. Every search
// runs under match and depth limits, and hitting one is reported apart from "no match",
// so patterns with nested repetition stay bounded on untrusted text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace utils::regex {

struct Limits {
  std::uint32_t match = 1'000'000;  // backtracking steps of one search
  std::uint32_t depth = 10'000;     // nested backtracking frames
};

enum class Failure {
  LimitHit,  // a match or depth limit ended the search
  Error,     // any other matcher error
};

struct Match {
  // Byte ranges of the whole match (group 0) and each capture group; none for a
  // group that did not take part.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
  std::string_view subject;

  std::size_t start() const { return groups[0]->first; }
  std::size_t end() const { return groups[0]->second; }
  // The text of a group; none when it did not take part or does not exist.
  std::optional<std::string_view> group(std::size_t index) const;
};

class Regex {
 public:
  // "regex error at offset N: <reason>" when the pattern does not compile.
  static tl::expected<Regex, std::string> compile(std::string_view pattern, Limits limits = {});
  // For fixed patterns of the program: a pattern that does not compile is a programming
  // error and stops the program with its message.
  static Regex fixed(std::string_view pattern, Limits limits = {});

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The first match starting at or after `offset`; none when there is none.
  tl::expected<std::optional<Match>, Failure> find(std::string_view subject, std::size_t offset = 0) const;
  // Whether the text matches somewhere; a limit hit reads as no match.
  bool is_match(std::string_view subject) const;
  // The first match, a limit hit reading as none.
  std::optional<Match> first(std::string_view subject) const;
  // Every non-overlapping match from left to right (an empty match advances one
  // character); the search stops quietly at a limit hit.
  std::vector<Match> find_all(std::string_view subject) const;
  // Every match replaced by `replacement` taken literally; the text is unchanged after
  // a limit hit.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // The number of a named group.
  std::optional<std::size_t> group_index(std::string_view name) const;
  std::size_t group_count() const;

  // A match points into its subject: a temporary text would leave it pointing at freed
  // memory, so the searches that hand back matches refuse one.
  template <class Text>
    requires std::is_same_v<Text, std::string>
  std::optional<Match> first(Text&&) const = delete;
  template <class Text>
    requires std::is_same_v<Text, std::string>
  tl::expected<std::optional<Match>, Failure> find(Text&&, std::size_t = 0) const = delete;
  template <class Text>
    requires std::is_same_v<Text, std::string>
  std::vector<Match> find_all(Text&&) const = delete;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace utils::regex
