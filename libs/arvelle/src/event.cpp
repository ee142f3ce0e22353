#include "arvelle/event.hpp"

#include <array>

#include <fmt/format.h>

namespace arvelle {
namespace {

namespace sj = utils::strict_json;
using seaorm_db::entities::MessageSenderType;
using seaorm_db::entities::MessageStatus;

constexpr std::array<std::string_view, 7> kTypeTexts = {"onAgentStart", "onAgentStream", "onAgentEnd", "onAgentError",
                                                        "onToolStart",  "onToolEnd",     "onToolError"};

std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string json_string(std::string_view text) { return dump(nlohmann::json(std::string(text))); }

MessageStatus status_of(EventType type) {
  switch (type) {
    case EventType::OnAgentEnd:
    case EventType::OnToolEnd: return MessageStatus::Completed;
    case EventType::OnAgentError:
    case EventType::OnToolError: return MessageStatus::Failed;
    default: return MessageStatus::Started;
  }
}

sj::Result<EventType> read_type(const sj::Value& v) {
  const std::string* name = v.as_string();
  if (const auto* object = v.as_object()) {
    if (object->size() != 1 || !object->front().second.is_null())
      return tl::unexpected(sj::invalid_type(v, "enum EventType"));
    name = &object->front().first;
  }
  if (!name) return tl::unexpected(sj::invalid_type(v, "enum EventType"));
  for (std::size_t i = 0; i < kTypeTexts.size(); ++i)
    if (kTypeTexts[i] == *name) return static_cast<EventType>(i);
  std::string expected;
  for (auto t : kTypeTexts) expected += (expected.empty() ? "`" : ", `") + std::string(t) + "`";
  return tl::unexpected(fmt::format("unknown variant `{}`, expected one of {}", *name, expected));
}

sj::Result<Uuid> read_uuid(const sj::Value& v) {
  auto text = sj::read_string(v);
  if (!text) return tl::unexpected(text.error());
  auto id = parse_uuid(*text);
  if (!id) return tl::unexpected(fmt::format("invalid value: string \"{}\", expected a UUID", *text));
  return *id;
}

sj::Result<EventData> read_data(const sj::Value& value) {
  EventData d;
  static const std::vector<sj::FieldSpec> fields = {{"action"}, {"content"}, {"metadata"}, {"show"}, {"error", true}};
  auto r = sj::read_struct(value, "EventData", fields, [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
    switch (i) {
      case 0: {
        auto s = sj::read_string(f);
        if (!s) return tl::unexpected(s.error());
        d.action = std::move(*s);
        return {};
      }
      case 1: d.content = f.to_json(); return {};
      case 2: d.metadata = f.to_json(); return {};
      case 3: {
        auto b = sj::read_bool(f);
        if (!b) return tl::unexpected(b.error());
        d.show = *b;
        return {};
      }
      default: {
        if (f.is_null()) return {};
        auto s = sj::read_string(f);
        if (!s) return tl::unexpected(s.error());
        d.error = std::move(*s);
        return {};
      }
    }
  });
  if (!r) return tl::unexpected(r.error());
  return d;
}

// An event's text up to its content, and after it.
std::string render_head(const Event& e) {
  std::string out;
  out.reserve(128);
  out += "{\"event\":" + json_string(to_text(e.event));
  out += ",\"name\":" + json_string(e.name);
  out += ",\"data\":{\"action\":" + json_string(e.data.action);
  out += ",\"content\":";
  return out;
}

std::string render_tail(const Event& e) {
  std::string out = ",\"metadata\":" + dump(e.data.metadata);
  out += e.data.show ? ",\"show\":true" : ",\"show\":false";
  out += ",\"error\":" + (e.data.error ? json_string(*e.data.error) : std::string("null"));
  out += "},\"session_id\":" + std::to_string(e.session_id);
  out += ",\"run_id\":" + json_string(to_text(e.run_id));
  out += ",\"parent_id\":" + (e.parent_id ? json_string(to_text(*e.parent_id)) : std::string("null"));
  out += ",\"task_id\":" + (e.task_id ? std::to_string(*e.task_id) : std::string("null"));
  out += ",\"metadata\":" + dump(e.metadata);
  out += "}";
  return out;
}

}  // namespace

EventData EventData::from(const TaskDesc& desc) {
  return EventData{std::string(desc.action_name()), nlohmann::json(), desc.metadata(), desc.show(), std::nullopt};
}

std::string_view to_text(EventType type) { return kTypeTexts[static_cast<std::size_t>(type)]; }

std::string Event::serialize() const {
  std::string out;
  append_to(out);
  return out;
}

void Event::append_to(std::string& out, std::size_t room_after) const {
  const std::string content = dump(data.content);
  if (!frame) {
    out += render_head(*this) + content + render_tail(*this);
    return;
  }
  out.reserve(out.size() + frame->head.size() + content.size() + frame->tail.size() + room_after);
  out += frame->head;
  out += content;
  out += frame->tail;
}

PieceFrame::PieceFrame(Event shared)
    : shared(std::move(shared)), head(render_head(this->shared)), tail(render_tail(this->shared)) {}

Event Event::piece(std::shared_ptr<const PieceFrame> frame, nlohmann::json content) {
  const Event& shared = frame->shared;
  Event e;
  e.event = shared.event;
  e.name = shared.name;
  e.data.action = shared.data.action;
  e.data.content = std::move(content);
  e.data.show = shared.data.show;
  e.data.error = shared.data.error;
  e.session_id = shared.session_id;
  e.run_id = shared.run_id;
  e.parent_id = shared.parent_id;
  e.task_id = shared.task_id;
  e.frame = std::move(frame);
  return e;
}

nlohmann::json Event::to_value() const {
  if (frame) {
    auto value = frame->shared.to_value();
    value["data"]["content"] = data.content;
    return value;
  }
  return {
      {"event", std::string(to_text(event))},
      {"name", name},
      {"data",
       {{"action", data.action},
        {"content", data.content},
        {"metadata", data.metadata},
        {"show", data.show},
        {"error", data.error ? nlohmann::json(*data.error) : nlohmann::json()}}},
      {"session_id", session_id},
      {"run_id", to_text(run_id)},
      {"parent_id", parent_id ? nlohmann::json(to_text(*parent_id)) : nlohmann::json()},
      {"task_id", task_id ? nlohmann::json(*task_id) : nlohmann::json()},
      {"metadata", metadata},
  };
}

seaorm_db::entities::chat_messages::ActiveModel Event::to_row() const {
  seaorm_db::entities::chat_messages::ActiveModel row;
  row.sender_type = MessageSenderType::Assistant;
  row.action = std::optional<std::string>(data.action);
  row.content = std::string();
  row.status = status_of(event);
  auto value = seaorm_db::pg::Json::parse(dump(to_value()), nullptr, false);
  row.metadata = value.is_discarded() ? seaorm_db::pg::Json() : std::move(value);
  return row;
}

tl::expected<Event, std::string> Event::deserialize(const utils::strict_json::Value& value) {
  Event e;
  static const std::vector<sj::FieldSpec> fields = {
      {"event"}, {"name"}, {"data"}, {"session_id"}, {"run_id"}, {"parent_id", true}, {"task_id", true}, {"metadata"}};
  auto r = sj::read_struct(value, "Event", fields, [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
    switch (i) {
      case 0: {
        auto t = read_type(f);
        if (!t) return tl::unexpected(t.error());
        e.event = *t;
        return {};
      }
      case 1: {
        auto s = sj::read_string(f);
        if (!s) return tl::unexpected(s.error());
        e.name = std::move(*s);
        return {};
      }
      case 2: {
        auto d = read_data(f);
        if (!d) return tl::unexpected(d.error());
        e.data = std::move(*d);
        return {};
      }
      case 3: {
        auto n = sj::read_i64(f);
        if (!n) return tl::unexpected(n.error());
        e.session_id = *n;
        return {};
      }
      case 4: {
        auto id = read_uuid(f);
        if (!id) return tl::unexpected(id.error());
        e.run_id = *id;
        return {};
      }
      case 5: {
        if (f.is_null()) return {};
        auto id = read_uuid(f);
        if (!id) return tl::unexpected(id.error());
        e.parent_id = *id;
        return {};
      }
      case 6: {
        if (f.is_null()) return {};
        auto n = sj::read_i64(f);
        if (!n) return tl::unexpected(n.error());
        if (*n < INT32_MIN || *n > INT32_MAX)
          return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i32", *n));
        e.task_id = static_cast<std::int32_t>(*n);
        return {};
      }
      default: e.metadata = f.to_json(); return {};
    }
  });
  if (!r) return tl::unexpected(r.error());
  return e;
}

tl::expected<Event, std::string> Event::deserialize_text(std::string_view json) {
  auto value = utils::strict_json::parse(json);
  if (!value) return tl::unexpected(value.error());
  return deserialize(*value);
}

}  // namespace arvelle
