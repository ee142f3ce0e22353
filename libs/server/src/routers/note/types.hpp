#pragma once
// The records the note routes read and write. Request records are read strictly (a
// repeated key is refused); reply records write ids as JSON numbers and times in UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "seaorm_db/entities/note_mapping.hpp"
#include "seaorm_db/entities/notes.hpp"
#include "utils/strict_json.hpp"

namespace server::routers::note::types {

using J = nlohmann::ordered_json;
using seaorm_db::entities::NoteType;

struct CreateNoteRequest {
  std::string team_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<nlohmann::json> metadata;
  std::vector<std::string> tags;
  std::string parent_id;
  std::optional<std::string> source_id;
  std::optional<std::string> source_content;
  std::string color;

  static utils::strict_json::Result<CreateNoteRequest> read(const utils::strict_json::Value& value);
  J to_json() const;
  static J schema();
};

// The first failing check's message, or success.
tl::expected<void, std::string> verify_note_request(const CreateNoteRequest& request);

struct UpdateNoteRequest {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<nlohmann::json> metadata;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> source_id;
  std::optional<std::string> source_content;
  std::optional<std::string> color;

  static utils::strict_json::Result<UpdateNoteRequest> read(const utils::strict_json::Value& value);
  static J schema();
};

struct CreateNoteMappingRequest {
  NoteType note_type = NoteType::General;
  std::optional<std::int64_t> source_id;
  std::string team_id;

  static utils::strict_json::Result<CreateNoteMappingRequest> read(const utils::strict_json::Value& value);
  J to_json() const;
  static J schema();
};

// The body of the notes-of-a-mapping route.
struct NoteFilter {
  std::vector<std::string> tags;
  std::vector<std::string> color;
  std::optional<std::string> substring;

  static utils::strict_json::Result<NoteFilter> read(const utils::strict_json::Value& value);
  std::string debug_text() const;
  static J schema();
};

// The validated query of the collection look-up.
struct NoteQueryParam {
  std::optional<std::string> team_id;  // parsed only when a mapping is made
  std::int64_t source_id = 0;
  bool ensure_exits = false;
  NoteType note_type = NoteType::General;
};

// A note's page: "page_no" of an object `metadata` when it is a non-negative integer.
std::optional<std::uint64_t> page_no(const nlohmann::ordered_json& metadata);

// A note as replied in updates and listings.
J note_response(const seaorm_db::entities::notes::Model& row);
J note_response_schema();
J update_note_response_schema();
J note_mapping_response(const seaorm_db::entities::note_mapping::Model& row);
J note_type_schema();

}  // namespace server::routers::note::types
