#include "conf/config.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "conf/mask.hpp"
#include "conf/value_parsers.hpp"
#include "tracing/debug_text.hpp"

namespace conf {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else return false;
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Conversions by kind; Text/OptText handled by the caller.
tl::expected<kind::Size, std::string> convert(const std::string& v, kind::Size*) {
  return parse::unsigned_number(v, UINT64_MAX);
}
tl::expected<kind::Port, std::string> convert(const std::string& v, kind::Port*) {
  auto r = parse::unsigned_number(v, 65535);
  if (!r) return tl::unexpected(r.error());
  return static_cast<kind::Port>(*r);
}
tl::expected<kind::Signed, std::string> convert(const std::string& v, kind::Signed*) { return parse::signed_number(v); }
tl::expected<kind::Decimal, std::string> convert(const std::string& v, kind::Decimal*) { return parse::decimal(v); }
tl::expected<kind::ModeKind, std::string> convert(const std::string& v, kind::ModeKind*) {
  return v == "server" ? Mode::Server : Mode::Local;
}

using Reader = tl::expected<void, std::string> (*)(ConfigBuilder&);

template <typename T>
tl::expected<void, std::string> read_into(std::optional<T>& slot, const char* var) {
  auto text = e(var);
  if (!text) return tl::unexpected(text.error());
  auto value = convert(*text, static_cast<T*>(nullptr));
  if (!value) return tl::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

// Texts: two variables deviate from "absent is an error".
tl::expected<void, std::string> read_into(std::optional<kind::Text>& slot, const char* var) {
  auto text = e(var);
  if (text) {
    slot = std::move(*text);
    return {};
  }
  const std::string_view name(var);
  if (name == "LEXAVO_MODE") {
    slot = "SERVER";
    return {};
  }
  if (name == "LAYOUT_MODEL_PATH") {  // the layout model folder is needed before anything runs
    std::fprintf(stderr, "%s\n", text.error().c_str());
    std::exit(1);
  }
  return tl::unexpected(text.error());
}

// Flags added after the first release: absent is false.
tl::expected<void, std::string> read_into(std::optional<kind::Bool>& slot, const char* var) {
  auto text = e(var);
  if (!text && std::string_view(var) == "URL_FETCH_ALLOW_PRIVATE") {
    slot = false;
    return {};
  }
  if (!text) return tl::unexpected(text.error());
  slot = *text == "true";
  return {};
}

// Optional texts: absent (or not UTF-8) is no value, never an error.
tl::expected<void, std::string> read_into(std::optional<kind::OptText>& slot, const char* var) {
  auto text = e(var);
  slot = text ? kind::OptText(*text) : kind::OptText();
  return {};
}

#define VELMORA_COUNT_FIELD(name, var, k) +1
constexpr std::size_t kFieldCount = 0 VELMORA_CONFIG_FIELDS(VELMORA_COUNT_FIELD);
#undef VELMORA_COUNT_FIELD

// Field readers in declaration order.
constexpr std::array<Reader, kFieldCount> kReaders = {
#define VELMORA_READER(name, var, k) \
  +[](ConfigBuilder& b) -> tl::expected<void, std::string> { return read_into(b.name, var); },
    VELMORA_CONFIG_FIELDS(VELMORA_READER)
#undef VELMORA_READER
};

// Read order: declaration order, except the thresholds are read before the two sizes
// declared ahead of them (fields 36-40 read as 38, 39, 40, 36, 37).
constexpr std::array<int, kFieldCount> read_order() {
  std::array<int, kFieldCount> order{};
  for (int i = 0; i < static_cast<int>(kFieldCount); ++i) order[i] = i;
  order[35] = 37;
  order[36] = 38;
  order[37] = 39;
  order[38] = 35;
  order[39] = 36;
  return order;
}

// Not "quoted": a std::string argument would find std::quoted by argument lookup.
std::string quote(std::string_view s) { return tracing::debug_quote(s); }

std::string show(const kind::Text& v) { return quote(v); }
std::string show(const kind::OptText& v) { return v ? "Some(" + quote(*v) + ")" : "None"; }
std::string show(kind::Size v) { return std::to_string(v); }
std::string show(kind::Port v) { return std::to_string(v); }
std::string show(kind::Signed v) { return std::to_string(v); }
std::string show(kind::Bool v) { return v ? "true" : "false"; }
std::string show(Mode v) { return v == Mode::Server ? "Server" : "Local"; }
std::string show(kind::Decimal v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

constexpr std::string_view kSecretFields[] = {
    "lexavo_pwd",  "infinity_api_key",        "llm_api_key", "jina_api_key", "qdrant_api_key",
    "serpapi_key", "semantic_scholar_api_key"};
constexpr std::string_view kUrlFields[] = {"database_url", "apalis_url",         "redis_addr",
                                           "llm_endpoint", "qdrant_url",         "unstructured_url",
                                           "lexavo_url",   "embedding_endpoint", "reranker_endpoint"};

template <typename T>
std::string show_field(std::string_view name, const T& value) {
  for (auto secret : kSecretFields)
    if (name == secret) {
      if constexpr (std::is_same_v<T, kind::OptText>) return value ? "Some(\"***\")" : "None";
      else return "\"***\"";
    }
  if constexpr (std::is_same_v<T, kind::Text>) {
    for (auto url : kUrlFields)
      if (name == url) return quote(mask_url(value));
  } else if constexpr (std::is_same_v<T, kind::OptText>) {
    for (auto url : kUrlFields)
      if (name == url) return value ? "Some(" + quote(mask_url(*value)) + ")" : "None";
  }
  return show(value);
}

}  // namespace

tl::expected<std::string, std::string> e(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !valid_utf8(value))
    return tl::unexpected(fmt::format("Environment variable {} not found", name));
  return std::string(value);
}

std::string to_string(const ConfigBuilderError& error) {
  if (auto* u = std::get_if<UninitializedField>(&error)) return "UninitializedField(" + quote(u->field) + ")";
  return "ValidationError(" + quote(std::get<ValidationError>(error).message) + ")";
}

tl::expected<Config, ConfigBuilderError> ConfigBuilder::build() const {
  Config config;
#define VELMORA_BUILD_FIELD(name, var, k) \
  if (!name) return tl::unexpected(ConfigBuilderError(UninitializedField{#name})); \
  config.name = *name;
  VELMORA_CONFIG_FIELDS(VELMORA_BUILD_FIELD)
#undef VELMORA_BUILD_FIELD
  // Values that would make every later step fail or spin are refused at the source.
  if (config.chunk_size < 1)
    return tl::unexpected(ConfigBuilderError(ValidationError{"CHUNK_SIZE must be at least 1"}));
  if (config.chunk_overlap >= config.chunk_size)
    return tl::unexpected(ConfigBuilderError(ValidationError{"CHUNK_OVERLAP must be smaller than CHUNK_SIZE"}));
  if (config.pipeline_job_num < 1)
    return tl::unexpected(ConfigBuilderError(ValidationError{"PIPELINE_JOB_NUM must be at least 1"}));
  return config;
}

tl::expected<Config, std::string> Config::from_env() {
  ConfigBuilder builder;
  for (int index : read_order()) {
    auto step = kReaders[index](builder);
    if (!step) return tl::unexpected(step.error());
  }
  auto built = builder.build();
  if (!built) return tl::unexpected(to_string(built.error()));
  return std::move(*built);
}

std::string Config::build_uri(const std::string& prefix) const {
  return (base_uri ? *base_uri : std::string("/")) + prefix;
}

std::string Config::debug_text() const {
  std::vector<std::string> parts;
#define VELMORA_SHOW_FIELD(name, var, k) parts.push_back(std::string(#name) + ": " + show_field(#name, name));
  VELMORA_CONFIG_FIELDS(VELMORA_SHOW_FIELD)
#undef VELMORA_SHOW_FIELD
  return fmt::format("Config {{ {} }}", fmt::join(parts, ", "));
}

}  // namespace conf
