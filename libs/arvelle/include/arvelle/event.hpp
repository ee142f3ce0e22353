#pragma once
// Agent events: the start, end or failure of an agent run or a tool task, and the pieces
// of a streamed model answer. Each becomes one stream frame (its compact JSON text) and,
// except the pieces, one stored chat message row (its JSON value as `metadata`).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "arvelle/core/desc.hpp"
#include "arvelle/uuid.hpp"
#include "seaorm_db/entities/chat_messages.hpp"
#include "utils/strict_json.hpp"

namespace arvelle {

enum class EventType { OnAgentStart, OnAgentStream, OnAgentEnd, OnAgentError, OnToolStart, OnToolEnd, OnToolError };

std::string_view to_text(EventType type);

struct EventData {
  std::string action;
  nlohmann::json content;  // null when nothing is attached
  nlohmann::json metadata;
  bool show = false;
  std::optional<std::string> error;

  // The payload of a descriptor's events: its action name, metadata and show flag.
  static EventData from(const TaskDesc& desc);
  bool operator==(const EventData&) const = default;
};

struct PieceFrame;

struct Event {
  EventType event = EventType::OnAgentStart;
  std::string name;
  EventData data;
  std::int64_t session_id = 0;
  Uuid run_id{};
  std::optional<Uuid> parent_id;
  std::optional<std::int32_t> task_id;
  nlohmann::json metadata;
  // Set on the pieces of one model stream (see `piece`): what they share, rendered once.
  // Such a piece holds its own event kind, names, ids and content; both metadata members
  // stay null here and are the frame's.
  std::shared_ptr<const PieceFrame> frame;

  // A piece of the stream `frame` stands for, with its content: its text and value are
  // those of the frame's event with this content, at the cost of rendering the content.
  static Event piece(std::shared_ptr<const PieceFrame> frame, nlohmann::json content);

  // Compact JSON, members in field order, nested JSON values with sorted keys: one line.
  std::string serialize() const;
  // The same text appended to `out`, with room reserved for `room_after` more bytes (a
  // frame's ending), so a frame is built in one string.
  void append_to(std::string& out, std::size_t room_after = 0) const;
  // The same members as a JSON value (keys sorted).
  nlohmann::json to_value() const;
  // The stored row of the event: assistant, its action, status by kind, the whole event
  // as metadata, content "" (the caller completes the row).
  seaorm_db::entities::chat_messages::ActiveModel to_row() const;

  // Reads a stored event: members by name or the eight values in order; a doubled
  // member, a missing required one or a kind outside the seven is an error.
  static tl::expected<Event, std::string> deserialize(const utils::strict_json::Value& value);
  static tl::expected<Event, std::string> deserialize_text(std::string_view json);

  bool operator==(const Event&) const = default;
};

// The members a model stream's pieces share, rendered once per stream: a piece's text
// is `head`, its content's JSON and `tail`.
struct PieceFrame {
  explicit PieceFrame(Event shared);
  Event shared;  // its content is ignored
  std::string head;
  std::string tail;
};

// Fills an event member by member; every producer sets all eight.
class EventBuilder {
 public:
  EventBuilder& event(EventType v) {
    e_.event = v;
    return *this;
  }
  EventBuilder& name(std::string v) {
    e_.name = std::move(v);
    return *this;
  }
  EventBuilder& data(EventData v) {
    e_.data = std::move(v);
    return *this;
  }
  EventBuilder& session_id(std::int64_t v) {
    e_.session_id = v;
    return *this;
  }
  EventBuilder& run_id(Uuid v) {
    e_.run_id = v;
    return *this;
  }
  EventBuilder& parent_id(std::optional<Uuid> v) {
    e_.parent_id = v;
    return *this;
  }
  EventBuilder& task_id(std::optional<std::int32_t> v) {
    e_.task_id = v;
    return *this;
  }
  EventBuilder& metadata(nlohmann::json v) {
    e_.metadata = std::move(v);
    return *this;
  }
  Event build() { return std::move(e_); }

 private:
  Event e_;
};

}  // namespace arvelle
