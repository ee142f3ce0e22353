/*
 * Measures, splits, truncates and groups texts by their number of tokens. All counting goes
 * through one tokenizer, loaded on first use and shared from then on, and through one buffer per
 * thread. A text that cannot be encoded is logged; its length is then its number of characters,
 * and splitting returns it as a single chunk.
 */
#include <cstdlib>

#include "tracing/tracing.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/str.hpp"
#include "utils/utf8.hpp"

namespace utils::str {

constexpr const char* kTarget = "utils::str";
namespace {

// Without a tokenizer no length could be computed, so a missing or unreadable asset ends the
// program.
tokenizer::BpeTokenizer load_tokenizer() {
  auto asset = assets::find("qwen3_8b_tokenizer.json");
  if (!asset) {
    TRACE_CRITICAL(kTarget, "the tokenizer asset qwen3_8b_tokenizer.json is missing from the program");
    std::abort();
  }
  auto loaded = tokenizer::BpeTokenizer::from_json(*asset);
  if (!loaded) {
    TRACE_CRITICAL(kTarget, "the tokenizer asset cannot be read: {}", loaded.error());
    std::abort();
  }
  return std::move(*loaded);
}

void log_encode_failure(std::string_view text, const std::string& error) {
  TRACE_ERROR(kTarget, "Failed to encode text: {}, error: {}", text, error);
}

// Encodes into a per-thread buffer; nothing when encoding fails (already logged).
const std::vector<tokenizer::TokenId>* encode(std::string_view text) {
  // The returned pointer refers to this buffer, so it holds only until the same thread encodes
  // again. Callers must copy what they need for longer.
  thread_local std::vector<tokenizer::TokenId> ids;
  ids.clear();
  if (auto r = qwen3_8b_tokenizer().encode_into(text, ids); !r) {
    log_encode_failure(text, r.error());
    return nullptr;
  }
  return &ids;
}

}  // namespace

const tokenizer::BpeTokenizer& qwen3_8b_tokenizer() {
  // Initialisation of a local static runs once, even if several threads arrive together.
  static const tokenizer::BpeTokenizer held = load_tokenizer();
  return held;
}

std::size_t calculate_length(std::string_view text) { return calculate_length_with_mode(text); }

std::size_t calculate_length_with_mode(std::string_view text) {
  if (const auto* ids = encode(text)) return ids->size();
  return utf8::char_count(utf8::lossy(text));
}

std::vector<std::string> split_text_into_chunks(std::string_view text, std::size_t size, std::size_t overlap) {
  return split_text_into_chunks_with_mode(text, size, overlap);
}

// Each window holds up to `size` tokens and starts `overlap` tokens before the end of the last
// one. Ten tokens with size 4 and overlap 1 give the ranges 0-4, 3-7 and 6-10. Blank windows are
// dropped.
std::vector<std::string> split_text_into_chunks_with_mode(std::string_view text, std::size_t size,
                                                          std::size_t overlap) {
  std::vector<std::string> chunks;
  const auto* encoded = encode(text);
  if (!encoded) {
    if (!utf8::is_blank(utf8::lossy(text))) chunks.push_back(utf8::lossy(text));
    return chunks;
  }
  const std::vector<tokenizer::TokenId> ids = *encoded;  // the buffer is reused by later encodes
  const auto& tok = qwen3_8b_tokenizer();
  const std::size_t total = ids.size();
  const std::span<const tokenizer::TokenId> all(ids);

  std::size_t start = 0;
  while (start < total) {
    std::size_t end = std::min(start + size, total);
    auto window = tok.decode(all.subspan(start, end - start));
    if (!window) {
      // Shorter windows until one decodes; the first that does decides.
      bool decoded = false;
      // Tries the ends from end - 1 down to start, where the span is empty.
      for (std::size_t e = end; e-- > start;) {
        auto shorter = tok.decode(all.subspan(start, e - start));
        if (!shorter) continue;
        decoded = true;
        if (utf8::is_blank(*shorter)) {
          end = start;  // advance by one below
        } else {
          chunks.push_back(std::move(*shorter));
          end = e;
        }
        break;
      }
      if (!decoded || end <= start) {
        ++start;
        continue;
      }
    } else {
      if (!utf8::is_blank(*window)) chunks.push_back(std::move(*window));
      // Stops here because another step back by the overlap would only repeat the tail.
      if (end == total) break;
    }
    // Stepping back is allowed only if it still lands after the old start. Otherwise the window
    // moves by one token, so the loop always advances.
    start = (overlap < size && overlap < end - start) ? end - overlap : start + 1;
  }
  return chunks;
}

std::string truncate_text(std::string_view text, std::size_t budget) { return truncate_text_with_mode(text, budget); }

std::string truncate_text_with_mode(std::string_view text, std::size_t budget) {
  if (budget >= calculate_length_with_mode(text)) return std::string(text);
  // Binary search over the number of characters kept, which cuts between characters and never
  // inside one. `lo` is always a length that was measured to fit, or 0.
  std::size_t lo = 0, hi = utf8::char_count(text);
  while (lo < hi) {
    // Rounds up, because with lo 3 and hi 4 a middle of 3 would leave lo unchanged forever.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (calculate_length_with_mode(utf8::prefix(text, mid)) <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return std::string(utf8::prefix(text, lo));
}

// Fills groups greedily and keeps the order of the texts. With lengths 3, 4, 5 and a budget of 8
// the first two form one group and the third another. A text longer than the budget gets a group
// of its own.
std::vector<std::vector<std::string>> split_documents(std::vector<std::string> texts, std::size_t budget) {
  std::vector<std::size_t> bounds{0};
  std::size_t sum = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t count = calculate_length_with_mode(texts[i]);
    sum += count;
    if (sum > budget) {
      bounds.push_back(i);
      // The text that went over the budget opens the next group, so its own length is the new sum.
      sum = count;
    }
  }
  bounds.push_back(texts.size());
  std::vector<std::vector<std::string>> groups;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    // The bound 0 appears twice when the first text alone exceeds the budget or when there are no
    // texts; the empty range is skipped.
    if (bounds[b] == bounds[b + 1]) continue;
    groups.emplace_back(std::make_move_iterator(texts.begin() + bounds[b]),
                        std::make_move_iterator(texts.begin() + bounds[b + 1]));
  }
  return groups;
}

}  // namespace utils::str
