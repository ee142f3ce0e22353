// The event parser behind the strict reader: slower than the direct reader, it is run
// on text that reader gave up on, for nlohmann's account of where and why it stops.
#include <limits>

#include "strict_json_parse.hpp"

namespace utils::strict_json::detail {
namespace {

// Builds a Value tree from nlohmann's SAX events.
class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return put(Value{nullptr}); }
  bool boolean(bool v) { return put(Value{v}); }
  bool number_integer(json::number_integer_t v) { return put(Value{static_cast<std::int64_t>(v)}); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(Value{static_cast<std::int64_t>(v)});
    }
    return put(Value{static_cast<std::uint64_t>(v)});
  }
  bool number_float(json::number_float_t v, const json::string_t& text) { return put(Value{Float{v, text}}); }
  bool string(json::string_t& v) { return put(Value{std::move(v)}); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    stack_.push_back(Value{Object{}});
    return true;
  }
  bool key(json::string_t& k) {
    std::get<Object>(stack_.back().data).emplace_back(std::move(k), Value{nullptr});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    stack_.push_back(Value{Array{}});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    std::string message = e.what();
    if (auto at = message.find("] "); message.starts_with("[json.exception") && at != std::string::npos) {
      message = message.substr(at + 2);
    }
    error_ = std::move(message);
    error_position_ = position;
    return false;
  }

  std::optional<Value> root;
  std::string error_;
  std::size_t error_position_ = 0;

 private:
  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (auto* array = std::get_if<Array>(&stack_.back().data)) {
      array->push_back(std::move(v));
    } else {
      std::get<Object>(stack_.back().data).back().second = std::move(v);
    }
    return true;
  }
  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Value> stack_;
};

}  // namespace

tl::expected<Value, ParseStop> parse_by_events(std::string_view text) {
  if (auto shallow = check_depth(text); !shallow) return tl::unexpected(ParseStop{shallow.error(), 0, false});
  Builder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok || !builder.root) {
    return tl::unexpected(ParseStop{builder.error_.empty() ? std::string("invalid JSON") : builder.error_,
                                    builder.error_position_, builder.root.has_value()});
  }
  return std::move(*builder.root);
}

}  // namespace utils::strict_json::detail
