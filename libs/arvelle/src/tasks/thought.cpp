#include "arvelle/tasks/thought.hpp"

#include <functional>

#include <fmt/format.h>

#include "arvelle/tasks/json5.hpp"

namespace arvelle::tasks {
namespace {

using json5::Value;
using Err = std::string;
template <class T>
using R = tl::expected<T, Err>;

std::string kind_of(const Value& v) {
  switch (v.data.index()) {
    case 0: return "null";
    case 1: return "a boolean";
    case 2: return "a number";
    case 3: return "a string";
    case 4: return "a sequence";
    default: return "a map";
  }
}

Err invalid(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_of(v), expected);
}

struct Field {
  std::string_view name;
  bool optional = false;
};

// A record from an object (known keys once, unknown keys skipped but still checked) or
// from an array of all its fields in order.
R<void> read_record(const Value& v, std::string_view record, const std::vector<Field>& fields,
                    const std::function<R<void>(std::size_t, const Value&)>& read_field) {
  if (const auto* a = std::get_if<json5::Array>(&v.data)) {
    if (a->size() != fields.size())
      return tl::unexpected(
          fmt::format("invalid length {}, expected struct {} with {} elements", a->size(), record, fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto r = read_field(i, (*a)[i]); !r) return r;
    return {};
  }
  const auto* o = std::get_if<json5::Object>(&v.data);
  if (!o) return tl::unexpected(invalid(v, fmt::format("struct {}", record)));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, item] : *o) {
    bool known = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      known = true;
      if (seen[i]) return tl::unexpected(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      if (auto r = read_field(i, item); !r) return r;
    }
    if (!known)
      if (auto r = json5::check_readable(item); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && !fields[i].optional) return tl::unexpected(fmt::format("missing field `{}`", fields[i].name));
  return {};
}

R<std::string> read_string(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.data)) return *s;
  return tl::unexpected(invalid(v, "a string"));
}

R<std::vector<std::string>> read_strings(const Value& v) {
  const auto* a = std::get_if<json5::Array>(&v.data);
  if (!a) return tl::unexpected(invalid(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : *a) {
    auto s = read_string(item);
    if (!s) return tl::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

R<std::int32_t> read_i32(const Value& v) {
  const auto* n = std::get_if<json5::Number>(&v.data);
  if (!n) return tl::unexpected(invalid(v, "i32"));
  return json5::to_i32(*n);
}

R<ArdoTool> tool_named(std::string_view name) {
  if (name == "search") return ArdoTool::Search;
  if (name == "search_verify") return ArdoTool::SearchVerify;
  if (name == "llm") return ArdoTool::Llm;
  return tl::unexpected(fmt::format("unknown variant `{}`, expected one of `search`, `search_verify`, `llm`", name));
}

R<ArdoTool> read_function(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.data)) return tool_named(*s);
  if (const auto* o = std::get_if<json5::Object>(&v.data)) {
    if (o->empty() || !o->front().second.is_null()) return tl::unexpected(invalid(v, "enum ArdoTool"));
    return tool_named(o->front().first);
  }
  return tl::unexpected(invalid(v, "enum ArdoTool"));
}

R<Tool> read_tool(const Value& v) {
  Tool t;
  auto r = read_record(v, "Tool", {{"id"}, {"task"}, {"dep"}, {"function"}, {"function_paras"}},
                       [&](std::size_t i, const Value& f) -> R<void> {
                         switch (i) {
                           case 0: {
                             auto n = read_i32(f);
                             if (!n) return tl::unexpected(n.error());
                             t.id = *n;
                             return {};
                           }
                           case 1: {
                             auto s = read_string(f);
                             if (!s) return tl::unexpected(s.error());
                             t.task = std::move(*s);
                             return {};
                           }
                           case 2: {
                             const auto* a = std::get_if<json5::Array>(&f.data);
                             if (!a) return tl::unexpected(invalid(f, "a sequence"));
                             for (const auto& item : *a) {
                               auto n = read_i32(item);
                               if (!n) return tl::unexpected(n.error());
                               t.dep.push_back(*n);
                             }
                             return {};
                           }
                           case 3: {
                             auto fn = read_function(f);
                             if (!fn) return tl::unexpected(fn.error());
                             t.function = *fn;
                             return {};
                           }
                           default: {
                             auto j = json5::to_json(f);
                             if (!j) return tl::unexpected(j.error());
                             t.function_paras = std::move(*j);
                             return {};
                           }
                         }
                       });
  if (!r) return tl::unexpected(r.error());
  return t;
}

// Same value, keys in the sorted order they hold, for a text written in field order.
nlohmann::ordered_json ordered(const nlohmann::json& v) {
  return nlohmann::ordered_json::parse(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

template <class T>
tl::expected<T, CompletionError> json5_failure(const Err& e) {
  return tl::unexpected(CompletionError{CompletionError::Kind::Json5Error, e});
}

}  // namespace

std::string_view to_text(ArdoTool tool) {
  switch (tool) {
    case ArdoTool::Search: return "search";
    case ArdoTool::SearchVerify: return "search_verify";
    case ArdoTool::Llm: return "llm";
  }
  return "search";
}

tl::expected<Thought, CompletionError> Thought::read(std::string_view text) {
  auto doc = json5::parse(text);
  if (!doc) return json5_failure<Thought>(doc.error());
  Thought out;
  auto r = read_record(*doc, "Thought", {{"thought"}, {"tasks"}, {"metadata", true}},
                       [&](std::size_t i, const Value& f) -> R<void> {
                         if (i == 0) {
                           auto s = read_string(f);
                           if (!s) return tl::unexpected(s.error());
                           out.thought = std::move(*s);
                           return {};
                         }
                         if (i == 1) {
                           const auto* a = std::get_if<json5::Array>(&f.data);
                           if (!a) return tl::unexpected(invalid(f, "a sequence"));
                           for (const auto& item : *a) {
                             auto t = read_tool(item);
                             if (!t) return tl::unexpected(t.error());
                             out.tasks.push_back(std::move(*t));
                           }
                           return {};
                         }
                         if (f.is_null()) return {};
                         auto j = json5::to_json(f);
                         if (!j) return tl::unexpected(j.error());
                         out.metadata = std::move(*j);
                         return {};
                       });
  if (!r) return json5_failure<Thought>(r.error());
  return out;
}

tl::expected<SearchVerify, CompletionError> SearchVerify::read(std::string_view text) {
  auto doc = json5::parse(text);
  if (!doc) return json5_failure<SearchVerify>(doc.error());
  SearchVerify out;
  auto r = read_record(*doc, "SearchVerify", {{"search_queries"}, {"criteria"}, {"original_query", true}},
                       [&](std::size_t i, const Value& f) -> R<void> {
                         if (i == 2) {
                           if (f.is_null()) return {};
                           auto s = read_string(f);
                           if (!s) return tl::unexpected(s.error());
                           out.original_query = std::move(*s);
                           return {};
                         }
                         auto list = read_strings(f);
                         if (!list) return tl::unexpected(list.error());
                         (i == 0 ? out.search_queries : out.criteria) = std::move(*list);
                         return {};
                       });
  if (!r) return json5_failure<SearchVerify>(r.error());
  return out;
}

nlohmann::json Tool::to_value() const {
  return {{"dep", dep},
          {"function", std::string(to_text(function))},
          {"function_paras", function_paras},
          {"id", id},
          {"task", task}};
}

nlohmann::ordered_json Tool::to_text_form() const {
  return {{"id", id},
          {"task", task},
          {"dep", dep},
          {"function", std::string(to_text(function))},
          {"function_paras", ordered(function_paras)}};
}

nlohmann::json Thought::to_value() const {
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& t : tasks) steps.push_back(t.to_value());
  return {{"metadata", metadata ? *metadata : nlohmann::json()}, {"tasks", std::move(steps)}, {"thought", thought}};
}

std::string Thought::to_text() const {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const auto& t : tasks) steps.push_back(t.to_text_form());
  nlohmann::ordered_json out = {{"thought", thought},
                                {"tasks", std::move(steps)},
                                {"metadata", metadata ? ordered(*metadata) : nlohmann::ordered_json()}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json SearchVerify::to_value() const {
  return {{"criteria", criteria},
          {"original_query", original_query ? nlohmann::json(*original_query) : nlohmann::json()},
          {"search_queries", search_queries}};
}

}  // namespace arvelle::tasks
