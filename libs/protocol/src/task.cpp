/*
 * Reads, writes and prints single plan tasks, and assembles them with a builder. The reader fills
 * a Task field by field and passes the function field to read_task_function, which accepts a bare
 * name or a one-key object; to_json writes those same forms. One name table serves both
 * directions, so a name that is written can also be read. The first read error ends the read and
 * travels up unchanged.
 */
#include "protocol/agent/task.hpp"

#include <fmt/format.h>

#include <array>

#include "utils/debug_text.hpp"

namespace protocol::agent::task {
namespace sj = utils::strict_json;

namespace {

struct VariantName {
  std::string_view name;
  TaskFunction::Kind kind;
};
// A new kind needs a row here, a larger array size, its name in the message of variant_of and a
// case in debug_string.
constexpr std::array<VariantName, 5> kVariants{{{"agent", TaskFunction::Kind::Agent},
                                                {"search", TaskFunction::Kind::Search},
                                                {"llm", TaskFunction::Kind::Llm},
                                                {"termination", TaskFunction::Kind::Termination},
                                                {"searchVerify", TaskFunction::Kind::SearchVerify}}};

// A kind with no row in the table falls back to "search".
std::string_view json_name(TaskFunction::Kind kind) {
  for (const auto& v : kVariants) {
    if (v.kind == kind) return v.name;
  }
  return "search";
}

// Matching is exact and case-sensitive: "searchVerify" is found, "searchverify" is reported as
// unknown.
sj::Result<TaskFunction::Kind> variant_of(std::string_view name) {
  for (const auto& v : kVariants) {
    if (v.name == name) return v.kind;
  }
  return tl::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `agent`, `search`, `llm`, `termination`, `searchVerify`", name));
}

}  // namespace

nlohmann::ordered_json to_json(const TaskFunction& function) {
  // Agent alone carries a payload and becomes an object, such as {"agent":"writer"}; the other
  // kinds become a plain string, such as "llm".
  if (function.kind == TaskFunction::Kind::Agent) return nlohmann::ordered_json{{"agent", function.agent}};
  return std::string(json_name(function.kind));
}

nlohmann::ordered_json to_json(const Task& task) {
  nlohmann::ordered_json out;
  out["id"] = task.id;
  out["task"] = task.task;
  out["function"] = task.function ? to_json(*task.function) : nlohmann::ordered_json(nullptr);
  out["function_paras"] =
      task.function_paras ? nlohmann::ordered_json(*task.function_paras) : nlohmann::ordered_json(nullptr);
  out["dep"] = task.dep;
  return out;
}

sj::Result<TaskFunction> read_task_function(const sj::Value& value) {
  if (const auto* name = value.as_string()) {
    auto kind = variant_of(*name);
    if (!kind) return tl::unexpected(kind.error());
    // A bare "agent" has no place for the agent's name, so it is refused; {"agent": "writer"} is
    // the form that works.
    if (*kind == TaskFunction::Kind::Agent)
      return tl::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    return TaskFunction{*kind, {}};
  }
  if (const auto* object = value.as_object()) {
    // Zero keys fail here as well as two, which makes front() below valid.
    if (object->size() != 1) {
      return tl::unexpected(fmt::format("invalid length {}, expected map with a single key", object->size()));
    }
    const auto& [name, payload] = object->front();
    auto kind = variant_of(name);
    if (!kind) return tl::unexpected(kind.error());
    if (*kind == TaskFunction::Kind::Agent) {
      auto agent = sj::read_string(payload);
      if (!agent) return tl::unexpected(agent.error());
      return TaskFunction::make_agent(std::move(*agent));
    }
    // Kinds without a payload accept null alone: {"search": null} reads the same as "search",
    // while {"search": 1} is an error.
    if (!payload.is_null()) return tl::unexpected(sj::invalid_type(payload, "unit variant"));
    return TaskFunction{*kind, {}};
  }
  return tl::unexpected(sj::invalid_type(value, "variant identifier"));
}

sj::Result<Task> read_task(const sj::Value& value) {
  Task task;
  // The order here gives the index used in the switch below. true marks the fields that may be
  // absent; a missing id, task or dep is an error.
  static const std::vector<sj::FieldSpec> kFields = {
      {"id"}, {"task"}, {"function", true}, {"function_paras", true}, {"dep"}};
  auto read =
      sj::read_struct(value, "Task", kFields, [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
        switch (index) {
          case 0: {
            auto id = sj::read_i64(field);
            if (!id) return tl::unexpected(id.error());
            task.id = *id;
            return {};
          }
          case 1: {
            auto text = sj::read_string(field);
            if (!text) return tl::unexpected(text.error());
            task.task = std::move(*text);
            return {};
          }
          case 2: {
            // Null and an absent key end the same way, with function left unset.
            if (field.is_null()) return {};
            auto function = read_task_function(field);
            if (!function) return tl::unexpected(function.error());
            task.function = std::move(*function);
            return {};
          }
          case 3: {
            if (field.is_null()) return {};
            // Only an object is kept: [1] is refused here with "expected a map".
            if (!field.as_object()) return tl::unexpected(sj::invalid_type(field, "a map"));
            task.function_paras = field.to_json();
            return {};
          }
          // Index 4, dep. A field added to kFields needs its own case above, or its value would be
          // read as a dependency list.
          default: {
            auto dep = sj::read_i64_list(field);
            if (!dep) return tl::unexpected(dep.error());
            task.dep = std::move(*dep);
            return {};
          }
        }
      });
  if (!read) return tl::unexpected(read.error());
  return task;
}

sj::Result<Task> read_task(std::string_view json_text) {
  auto value = sj::parse(json_text);
  if (!value) return tl::unexpected(value.error());
  return read_task(*value);
}

std::string debug_string(const TaskFunction& function) {
  switch (function.kind) {
    case TaskFunction::Kind::Agent: return "Agent(" + utils::debug_text::quote(function.agent) + ")";
    case TaskFunction::Kind::Search: return "Search";
    case TaskFunction::Kind::Llm: return "Llm";
    case TaskFunction::Kind::Termination: return "Termination";
    case TaskFunction::Kind::SearchVerify: return "SearchVerify";
  }
  return "Search";
}

std::string debug_string(const Task& task) {
  std::string deps;
  for (std::size_t i = 0; i < task.dep.size(); ++i) deps += (i ? ", " : "") + std::to_string(task.dep[i]);
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format(
      "Task {{ id: {}, task: {}, function: {}, function_paras: {}, dep: [{}] }}", task.id,
      utils::debug_text::quote(task.task),
      task.function ? "Some(" + debug_string(*task.function) + ")" : std::string("None"),
      task.function_paras ? "Some(" + utils::debug_text::json_value(*task.function_paras) + ")" : std::string("None"),
      deps);
}

std::string debug_string(const TaskBuilderError& error) {
  const char* kind =
      error.kind == TaskBuilderError::Kind::UninitializedField ? "UninitializedField" : "ValidationError";
  return std::string(kind) + "(" + utils::debug_text::quote(error.text) + ")";
}

// Like the other setters, replaces any earlier value and returns the builder for chaining.
TaskBuilder& TaskBuilder::task(std::string text) {
  task_ = std::move(text);
  return *this;
}

TaskBuilder& TaskBuilder::function(std::optional<TaskFunction> function) {
  function_ = std::move(function);
  return *this;
}

TaskBuilder& TaskBuilder::function_paras(std::optional<nlohmann::json> paras) {
  function_paras_ = std::move(paras);
  return *this;
}

// Works on copies, so the builder can be built again. A field never set falls back to empty text
// or no value, id and dep keep the defaults of Task, and no error is produced here.
tl::expected<Task, TaskBuilderError> TaskBuilder::build() const {
  Task built;
  built.task = task_.value_or(std::string());
  built.function = function_.value_or(std::nullopt);
  built.function_paras = function_paras_.value_or(std::nullopt);
  return built;
}

}  // namespace protocol::agent::task
