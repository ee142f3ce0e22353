/*
 * Builds a ready WordPieceTokenizer from the model files held by a Bm42Embed, together with a map
 * from special token text to id. Three JSON files are parsed and must be objects, while
 * tokenizer.json goes to WordPieceTokenizer::from_json. Padding and truncation are set next, then
 * the special tokens are added and their ids looked up. The first failure ends the load with an
 * Error, so no half-configured tokenizer gets out.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sparse_emb/bm42.hpp"
#include "utils/strict_json.hpp"

namespace sparse_emb::utils {
namespace {

// The view borrows the bytes, so their owner must stay alive while it is in use.
std::string_view text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Error unreadable(std::string_view name) {
  return Error{fmt::format("Error building TokenizerFiles. Could not read {} file.", name)};
}

tl::expected<nlohmann::json, Error> read_json(const Bm42Embed& files, std::string_view name) {
  auto bytes = files.get(name);
  if (!bytes) return tl::make_unexpected(Error{fmt::format("Failed to get {}", name)});
  // Read by the strict reader: nesting bounded, a key given twice refused. Each file is
  // one object; its members are looked up below.
  auto value = ::utils::strict_json::parse(text_of(*bytes));
  auto doc = value ? ::utils::strict_json::plain_json(*value) : ::utils::strict_json::Result<nlohmann::json>();
  // When parsing failed, doc is just a placeholder, so value has to be tested first.
  if (!value || !doc || !doc->is_object()) return tl::make_unexpected(unreadable(name));
  return std::move(*doc);
}

// float -> unsigned with saturation: negatives and NaN give 0.
std::size_t saturating_size(double value) {
  float f = static_cast<float>(value);
  // Written as a negated comparison so that NaN, for which f > 0 is false, ends here too.
  if (!(f > 0.0f)) return 0;
  // As a float the maximum rounds up to a power of two, 2^64 for a 64-bit size_t. Equality must
  // saturate as well, because converting that value back would be undefined.
  if (f >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(f);
}

}  // namespace

tl::expected<TokenizerAndSpecials, Error> load_tokenizer_hf_hub(const Bm42Embed& files, std::size_t max_length) {
  auto config = read_json(files, "config.json");
  if (!config) return tl::make_unexpected(config.error());
  auto special_map = read_json(files, "special_tokens_map.json");
  if (!special_map) return tl::make_unexpected(special_map.error());
  auto tokenizer_config = read_json(files, "tokenizer_config.json");
  if (!tokenizer_config) return tl::make_unexpected(tokenizer_config.error());
  auto tokenizer_bytes = files.get("tokenizer.json");
  if (!tokenizer_bytes) return tl::make_unexpected(Error{"Failed to get tokenizer.json"});
  auto tokenizer = WordPieceTokenizer::from_json(text_of(*tokenizer_bytes));
  if (!tokenizer) return tl::make_unexpected(unreadable("tokenizer.json"));

  // An absent key comes back as null, so one type check covers both a missing and a mistyped
  // setting.
  const auto& mml = tokenizer_config->value("model_max_length", nlohmann::json());
  if (!mml.is_number()) return tl::make_unexpected(Error{"Error reading model_max_length from tokenizer_config.json"});
  // The smaller limit wins: 512 in the file with a max_length of 128 gives 128, and a huge value
  // such as 1e30 saturates and leaves max_length in charge. A negative limit becomes 0, which
  // set_truncation refuses.
  std::size_t effective = std::min(saturating_size(mml.get<double>()), max_length);

  std::uint32_t pad_id = 0;
  // Optional, unlike the pad token: a value that is absent or not an unsigned number leaves the id
  // at 0.
  if (const auto& p = config->value("pad_token_id", nlohmann::json()); p.is_number_unsigned())
    pad_id = static_cast<std::uint32_t>(p.get<std::uint64_t>() & 0xFFFFFFFFu);
  const auto& pad_token = tokenizer_config->value("pad_token", nlohmann::json());
  if (!pad_token.is_string()) return tl::make_unexpected(Error{"Error reading pad_token from tokenier_config.json"});

  tokenizer->set_padding(PaddingParams{pad_id, pad_token.get<std::string>()});
  if (auto ok = tokenizer->set_truncation(effective); !ok) return tl::make_unexpected(Error{ok.error()});

  TokenizerAndSpecials out{std::move(*tokenizer), {}};
  // nlohmann's object keeps its keys sorted, which is the order the entries are added in.
  for (const auto& [key, value] : special_map->items()) {
    AddedToken token;
    if (value.is_string()) {
      token.content = value.get<std::string>();
      token.normalized = true;
    } else if (value.is_object()) {
      const auto& content = value.value("content", nlohmann::json());
      if (!content.is_string()) return tl::make_unexpected(Error{fmt::format("special token {} has no content", key)});
      token.content = content.get<std::string>();
      const auto& special = value.value("special", nlohmann::json());
      // An object entry counts as special unless it holds a boolean that says otherwise.
      token.special = special.is_boolean() ? special.get<bool>() : true;
      for (auto [flag, field] : {std::pair{"single_word", &token.single_word}, std::pair{"lstrip", &token.lstrip},
                                 std::pair{"rstrip", &token.rstrip}, std::pair{"normalized", &token.normalized}}) {
        const auto& v = value.value(flag, nlohmann::json(false));
        if (!v.is_boolean())
          return tl::make_unexpected(Error{fmt::format("special token {} has a non-boolean {}", key, flag)});
        *field = v.get<bool>();
      }
    } else {
      // Entries that are neither a string nor an object, such as a list, are passed over without
      // an error.
      continue;
    }
    // Adding comes before the lookup, because a token absent from the vocabulary gets its id in
    // this call.
    out.tokenizer.add_special_token(token);
    auto id = out.tokenizer.token_to_id(token.content);
    if (!id) return tl::make_unexpected(Error{fmt::format("special token {} has no id", token.content)});
    out.special_tokens[token.content] = *id;
  }
  return out;
}

}  // namespace sparse_emb::utils
