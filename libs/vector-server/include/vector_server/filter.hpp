#pragma once
// Payload filters: validation of what the server supports, and evaluation of a
// filter against one point.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "points.pb.h"
#include "vector_server/payload_paths.hpp"
#include "vector_server/point_key.hpp"

namespace vector_server {

struct TextTokenizer {
  bool lowercase = true;
  std::size_t min_len = 0;  // 0: no bound
  std::size_t max_len = 0;  // 0: no bound; longer tokens are cut to this many characters
};

std::vector<std::string> tokenize(std::string_view text, const TextTokenizer& how);

// Text of the first unsupported or malformed part, if any.
std::optional<std::string> validate_filter(const qdrant::Filter& filter);

// The values stored under a payload key (a path: payload_paths.hpp); lists at its end
// are flattened one level.
std::vector<const qdrant::Value*> payload_values(const Payload& payload, const std::string& key);

using TokenizerLookup = std::function<const TextTokenizer*(const std::string& key)>;

bool matches(const qdrant::Filter& filter, const PointKey& key, const Payload& payload,
             const TokenizerLookup& tokenizer_of);
bool matches(const qdrant::Condition& condition, const PointKey& key, const Payload& payload,
             const TokenizerLookup& tokenizer_of);

}  // namespace vector_server
