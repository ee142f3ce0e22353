#pragma once
// The enumerations stored in PostgreSQL enum types. Each knows its type name and, per
// value, the database text, the JSON text and the diagnostic (variant) name.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/document_type.hpp"

namespace seaorm_db::entities {

struct EnumValue {
  std::string_view variant;  // upper camel case name
  std::string_view db;       // label of the PostgreSQL type
  std::string_view json;     // text in JSON bodies
};

template <class E>
struct EnumTraits;  // name, type_name, values (in declaration order), readable_from_json

// The variant lists below are spelled once; texts live in the .cpp table.
enum class DocumentPurpose { KnowledgeQa, LongDocQa, Summarization, Analysis, GeneralQa, Note };
enum class DocumentSource { FileUpload, WebScrape, ApiInput, Email, Chat, Note };
enum class DocumentStatus { Pending, Processing, Completed, Failed };
enum class MessageSenderType { Human, Assistant, System, Tool };
enum class MessageStatus { Started, Completed, Failed, Cancelled };
enum class NoteType { Document, Chat, Search, General };
enum class Role { SystemAdministrator, TeamManager, Collaborator };
enum class SessionCategory { Chat, Search };
// Declared for completeness; nothing converts them.
enum class Permission { All, ManageTeam, ManageResources, ViewResources, ExecutePipelines };
enum class PipelineJobState { Pending, Running, Failed, Completed, Retrying, Cancelled };

#define SEAORM_DB_ENUM_TRAITS(Name, pg_type, n, from_json_ok) \
  template <> \
  struct EnumTraits<Name> { \
    static constexpr std::string_view name = #Name; \
    static constexpr std::string_view type_name = pg_type; \
    static constexpr bool readable_from_json = from_json_ok; \
    static const std::array<EnumValue, n> values; \
  };
SEAORM_DB_ENUM_TRAITS(DocumentPurpose, "document_purpose", 6, true)
SEAORM_DB_ENUM_TRAITS(DocumentSource, "document_source", 6, true)
SEAORM_DB_ENUM_TRAITS(DocumentStatus, "document_status", 4, true)
SEAORM_DB_ENUM_TRAITS(DocumentType, "document_type", 9, true)
SEAORM_DB_ENUM_TRAITS(MessageSenderType, "message_sender_type", 4, true)
SEAORM_DB_ENUM_TRAITS(MessageStatus, "message_status", 4, true)
SEAORM_DB_ENUM_TRAITS(NoteType, "note_type", 4, true)
SEAORM_DB_ENUM_TRAITS(Role, "role", 3, false)
SEAORM_DB_ENUM_TRAITS(SessionCategory, "session_category", 2, true)
#undef SEAORM_DB_ENUM_TRAITS

template <class E>
concept DbEnum = requires {
  EnumTraits<E>::values;
};

template <DbEnum E>
const EnumValue& enum_value(E e) {
  return EnumTraits<E>::values[static_cast<size_t>(e)];
}
template <DbEnum E>
std::string to_db(E e) {
  return std::string(enum_value(e).db);
}
template <DbEnum E>
std::string to_json_text(E e) {
  return std::string(enum_value(e).json);
}
// Diagnostic (upper camel case) name, as shown in log lines.
template <DbEnum E>
std::string diagnostic_name(E e) {
  return std::string(enum_value(e).variant);
}

// Exact, case-sensitive match of a database label; the error is the fixed message.
template <DbEnum E>
tl::expected<E, std::string> from_db(std::string_view text) {
  const auto& vals = EnumTraits<E>::values;
  for (size_t i = 0; i < vals.size(); ++i)
    if (vals[i].db == text) return static_cast<E>(i);
  return tl::unexpected("unexpected value for " + std::string(EnumTraits<E>::name) + " enum: " + std::string(text));
}

// Reads a JSON string (or {"<text>": null}); the error text names the accepted values.
template <DbEnum E>
tl::expected<E, std::string> from_json_value(const nlohmann::json& j) {
  const auto& vals = EnumTraits<E>::values;
  std::string text;
  if (j.is_string()) {
    text = j.get<std::string>();
  } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    text = j.begin().key();
  } else {
    return tl::unexpected(std::string("invalid type: expected a string variant of ") +
                          std::string(EnumTraits<E>::name));
  }
  for (size_t i = 0; i < vals.size(); ++i)
    if (vals[i].json == text) return static_cast<E>(i);
  std::string expected;
  if (vals.size() == 2) {
    expected = "`" + std::string(vals[0].json) + "` or `" + std::string(vals[1].json) + "`";
  } else {
    expected = "one of ";
    for (size_t i = 0; i < vals.size(); ++i) expected += (i ? ", `" : "`") + std::string(vals[i].json) + "`";
  }
  return tl::unexpected("unknown variant `" + text + "`, expected " + expected);
}

// The OpenAPI schema: a string with the JSON texts as allowed values.
template <DbEnum E>
nlohmann::json openapi_schema() {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& v : EnumTraits<E>::values) values.push_back(std::string(v.json));
  return {{"type", "string"}, {"enum", values}};
}

// nlohmann adapters so records can write enums directly; reading goes through from_json_value.
template <DbEnum E>
void to_json(nlohmann::json& j, E e) {
  j = to_json_text(e);
}
template <DbEnum E>
void from_json(const nlohmann::json& j, E& e) {
  auto r = from_json_value<E>(j);
  if (!r) throw nlohmann::json::type_error::create(302, r.error(), &j);
  e = *r;
}

}  // namespace seaorm_db::entities
