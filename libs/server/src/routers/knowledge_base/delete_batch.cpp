/*
 * Deletes several knowledge bases and their descendants in one request. Ids arrive as text, are
 * checked and turned into numbers, and are matched against the rows that exist; the ones without a
 * row are reported back rather than failing the request, as long as at least one was found. The
 * right to delete is checked on the found rows before any descendant is looked up, and one refused
 * base refuses the whole batch. The reply carries the number of ids deleted, descendants included,
 * and the ids not found.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "pipeline_job/task/delete_bases.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/ids.hpp"
#include "server/request/validation.hpp"
#include "server/routers/knowledge_base/types.hpp"
#include "tracing/tracing.hpp"
#include "utils/debug_text.hpp"

namespace server::routers::knowledge_bases::delete_batch {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_bases::delete_batch";

namespace sj = utils::strict_json;
using Bases = seaorm_db::entities::knowledge_base::Ops;
using types::DeleteKnowledgeBaseResponse;

// The ids stay as text after parsing, so the log can show what was sent even when an id turns out
// not to be a number.
struct DeleteKnowledgeBaseBatchRequest {
  std::vector<std::string> ids;

  // Checks only the shape of the body. Whether the list is empty and whether its texts are numbers
  // is left to validated_ids, so those failures get the 400 reply of delete_blocking. The type
  // name is passed along for the reader's use.
  static sj::Result<DeleteKnowledgeBaseBatchRequest> read(const sj::Value& value) {
    auto ids = request::ids::read_id_texts(value, "DeleteKnowledgeBaseBatchRequest");
    if (!ids) return tl::unexpected(ids.error());
    return DeleteKnowledgeBaseBatchRequest{std::move(*ids)};
  }

  // The length rule, then every element a decimal id; ids in request order.
  tl::expected<std::vector<std::int64_t>, std::string> validated_ids() const {
    // An empty list is refused here, so code after the validation can count on at least one id.
    if (ids.empty()) {
      return tl::unexpected(
          request::validation::report({{"ids", {{"length", {{"min", 1}, {"value", nlohmann::json::array()}}}}}}));
    }
    std::vector<std::int64_t> out;
    // The first text that isn't a number ends the check and is quoted in the error; later ones go
    // unmentioned. Repeated ids are kept, so "5", "5" gives 5, 5.
    for (const auto& text : ids) {
      auto id = conf::parse::signed_number(text);
      if (!id) return tl::unexpected("ids: " + utils::debug_text::quote(text) + " is not a decimal id: " + id.error());
      out.push_back(*id);
    }
    return out;
  }
};

RespError database_error(const std::string& text) {
  return RespError(http::status::internal_server_error, "Database error. " + text);
}

// Runs on the blocking pool. Validation, lookup, permission, descendants and delete follow in that
// order, and each failure returns before the next step starts.
response::HandlerResult<DeleteKnowledgeBaseResponse> delete_blocking(const seaorm_db::DatabaseConnection& db,
                                                                     const AuthenticatedUser& user,
                                                                     const DeleteKnowledgeBaseBatchRequest& request) {
  // Quoting shows where each text begins and ends, which matters because they are logged before
  // being checked.
  std::vector<std::string> quoted;
  for (const auto& id : request.ids) quoted.push_back(utils::debug_text::quote(id));
  TRACE_INFO(kTarget, "Deleting batch of knowledge bases, IDs: [{}]", fmt::join(quoted, ", "));
  auto requested = request.validated_ids();
  if (!requested) {
    TRACE_FAILURE(kTarget, "Validation error: {}", requested.error());
    return tl::unexpected(RespError(http::status::bad_request, "Validation error. " + requested.error()));
  }

  TRACE_DEBUG(kTarget, "Selecting existing knowledge bases");
  seaorm_db::pg::Params p;
  // The whole list is bound as one array parameter, so the SQL text stays the same for any number
  // of ids. A repeated id matches its row once, and ids without a row simply bring nothing back.
  auto rows = Bases::select(db, "id = ANY(" + p.add(*requested) + "::bigint[])", p);
  if (!rows) {
    TRACE_FAILURE(kTarget, "Failed to select existing knowledge bases: {}", rows.error().display());
    return tl::unexpected(database_error(rows.error().display()));
  }
  // Checked over every found row before anything is changed. If a user asks for bases 3 and 4 and
  // created only 3, the answer is 403 and base 3 stays too. Ids without a row play no part here.
  if (!user.system_admin) {
    for (const auto& row : *rows) {
      if (row.created_by_user_id == user.user_id) continue;
      TRACE_WARN(kTarget, "User {} attempted to delete knowledge bases without permission", user.user_id);
      return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
    }
  }
  std::vector<std::int64_t> found;
  for (const auto& row : *rows) found.push_back(row.id);
  TRACE_DEBUG(kTarget, "Found {} existing knowledge bases", found.size());
  DeleteKnowledgeBaseResponse reply;
  std::vector<std::int64_t> missing;
  // Walks the request and not the rows, so missing ids keep the order they were sent in, repeats
  // included. With 3, 9 requested and only row 3 present, found is 3 and missing is 9.
  for (auto id : *requested) {
    if (std::find(found.begin(), found.end(), id) == found.end()) missing.push_back(id);
  }
  if (!missing.empty()) TRACE_WARN(kTarget, "Some knowledge bases not found: [{}]", fmt::join(missing, ", "));
  // Nothing to delete is no deletion: answered as the single delete answers a missing base.
  if (found.empty())
    return tl::unexpected(
        RespError(http::status::not_found, fmt::format("Knowledge base not found. {}", fmt::join(missing, ", "))));
  // Reached only when something was found, so a partial match is a success that lists the rest.
  // The ids go out as text, as they came in.
  for (auto id : missing) reply.not_found.push_back(std::to_string(id));

  TRACE_DEBUG(kTarget, "Getting all descendant knowledge bases");
  TRACE_DEBUG(kTarget, "Getting all children IDs for parent IDs: [{}]", fmt::join(found, ", "));
  auto tree = found.empty() ? tl::expected<pipeline_job::task::BaseTree, pipeline_job::task::StepFailure>()
                            : pipeline_job::task::base_tree(db, found);
  if (!tree) {
    // The descendant search fails with its own database error, which the reply wraps once more.
    const std::string error = database_error(tree.error().text).message();
    TRACE_FAILURE(kTarget, "Failed to get children IDs: {}", error);
    return tl::unexpected(database_error(error));
  }
  TRACE_DEBUG(kTarget, "Found total of {} descendant IDs", tree->descendants);
  // Counts the ids about to be deleted, those of descendants included, so it can be larger than
  // the number requested. The reply is sent only if the delete below succeeds.
  reply.deleted = tree->ids.size();
  TRACE_DEBUG(kTarget, "Total knowledge bases to delete: {}", reply.deleted);
  // Gets the complete list of ids in one call, so descendants go together with the bases that were
  // named.
  if (auto deleted = pipeline_job::task::delete_bases_and_points(db, tree->ids, kTarget); !deleted)
    return tl::unexpected(database_error(deleted.error().text));
  TRACE_INFO(kTarget, "Successfully deleted {} knowledge bases", reply.deleted);
  return response::success(std::move(reply), "Selected knowledge bases deleted successfully");
}

// A missing caller or a malformed body is answered at once with the response those helpers
// prepared. No database work has started by then.
asio::awaitable<Response> delete_knowledge_base_batch(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::plain_strict_body(ctx, &DeleteKnowledgeBaseBatchRequest::read);
  if (!body) co_return std::move(body.error());
  // The body is moved into the closure, which owns it while the work runs. The closure isn't
  // mutable, so delete_blocking sees the request as const.
  auto work = [db = ctx.state->db, user = *user, body = std::move(*body)] { return delete_blocking(db, user, body); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

// Describes the route for the API document and pairs it with its handler. The ids travel in a JSON
// body although the method is DELETE.
Route route() {
  Operation op;
  op.path = "/delete_batch";
  op.methods = {http::verb::delete_};
  op.operation = {
      {"summary", "Delete a batch of knowledge bases"},
      {"description",
       "This endpoint deletes multiple knowledge bases and all their descendants.\nOnly system admins or the original "
       "creators can delete knowledge bases.\n\n# Arguments\n\n* `payload` - JSON payload containing the IDs of the "
       "knowledge bases to delete\n* `user` - The authenticated user making the request\n\n# Returns\n\n* The number "
       "of knowledge bases deleted\n* The list of IDs that were not found\n\n# Errors\n\n* 403 Forbidden - if the user "
       "lacks permissions\n* Database errors during operations\n\n# Example\n\n```json\n{\n  \"deleted\": 5,\n  "
       "\"not_found\": [123, 456]\n}\n```"},
      {"operationId", "delete_knowledge_base_batch"},
      {"requestBody", {{"content", json_content("DeleteKnowledgeBaseBatchRequest")}, {"required", true}}},
      {"responses", {{"200", {{"description", "Selected Knowledge bases deleted successfully"}}}}},
  };
  // The key must equal the name given to json_content above, since the body's description refers
  // to the schema by that name.
  op.schemas = {{"DeleteKnowledgeBaseBatchRequest",
                 {{"type", "object"},
                  {"description", "The request body for deleting a batch of knowledge bases"},
                  {"required", OpenApiJson::array({"ids"})},
                  {"properties",
                   {{"ids",
                     {{"type", "array"},
                      {"items", {{"type", "string"}}},
                      {"description", "The ids of the knowledge bases to delete"},
                      {"example", OpenApiJson::array({1, 2, 3})}}}}}}}};
  return {op, delete_knowledge_base_batch};
}

}  // namespace server::routers::knowledge_bases::delete_batch
