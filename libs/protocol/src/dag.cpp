/*
 * Converts a plan between JSON and the Dag struct, and prints it as debug text. Text goes through
 * the strict parser first; the value reader then walks the two fields and hands each element of
 * the task list to task::read_task, and writing mirrors this through task::to_json. The first
 * failure comes back as an error text, and no partly filled Dag is returned.
 */
#include "protocol/agent/dag.hpp"

#include "utils/debug_text.hpp"

namespace protocol::agent::dag {
namespace sj = utils::strict_json;

// ordered_json keeps insertion order, so these assignments fix the key order of the output.
nlohmann::ordered_json to_json(const Dag& dag) {
  nlohmann::ordered_json out;
  out["thought"] = dag.thought;
  out["tasks"] = nlohmann::ordered_json::array();
  for (const auto& t : dag.tasks) out["tasks"].push_back(task::to_json(t));
  return out;
}

sj::Result<Dag> read_dag(const sj::Value& value) {
  Dag dag;
  static const std::vector<sj::FieldSpec> kFields = {{"thought"}, {"tasks"}};
  auto read =
      sj::read_struct(value, "Dag", kFields, [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
        // index is the position in kFields, so the two must change together.
        if (index == 0) {
          auto thought = sj::read_string(field);
          if (!thought) return tl::unexpected(thought.error());
          dag.thought = std::move(*thought);
          return {};
        }
        const auto* tasks = field.as_array();
        if (!tasks) return tl::unexpected(sj::invalid_type(field, "a sequence"));
        dag.tasks.clear();
        for (const auto& item : *tasks) {
          auto t = task::read_task(item);
          if (!t) return tl::unexpected(t.error());
          dag.tasks.push_back(std::move(*t));
        }
        return {};
      });
  if (!read) return tl::unexpected(read.error());
  return dag;
}

sj::Result<Dag> read_dag(std::string_view json_text) {
  auto value = sj::parse(json_text);
  if (!value) return tl::unexpected(value.error());
  return read_dag(*value);
}

std::string debug_string(const Dag& dag) {
  std::string tasks;
  for (std::size_t i = 0; i < dag.tasks.size(); ++i) tasks += (i ? ", " : "") + task::debug_string(dag.tasks[i]);
  return "Dag { thought: " + utils::debug_text::quote(dag.thought) + ", tasks: [" + tasks + "] }";
}

}  // namespace protocol::agent::dag
