/*
 * Serves PUT /update/{knowledge_base_id}: fields given in the body replace the stored ones and the
 * rest are kept. The handler reads caller, id and body, then runs the database work on the
 * blocking pool. There the name is validated, the row loaded, the right to change it checked, the
 * merged values written and the row read again for the reply. The load has to come before the
 * permission check and the merge, since both use the stored row.
 */
#include "blocking/pool.hpp"
#include "routes.hpp"
#include "seaorm_db/entities/knowledge_base.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "server/request/path.hpp"
#include "server/request/validation.hpp"
#include "server/routers/knowledge_base/types.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace server::routers::knowledge_bases::update {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_bases::update";

namespace sj = utils::strict_json;
using Bases = seaorm_db::entities::knowledge_base::Ops;
using types::CreateKnowledgeBaseResponse;

// Absent and null keys alike keep the stored value.
struct UpdateKnowledgeBaseRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<bool> is_active;

  // Parses the body into optionals and stops with a text that names the field when a value has the
  // wrong type.
  static sj::Result<UpdateKnowledgeBaseRequest> read(const sj::Value& value) {
    UpdateKnowledgeBaseRequest r;
    // The callback gets the position of a key in this list: name is 0, description 1 and is_active
    // 2. The index tests below depend on that order.
    auto done = sj::read_struct(
        value, "UpdateKnowledgeBaseRequest", {{"name", true}, {"description", true}, {"is_active", true}},
        [&](std::size_t index, const sj::Value& field) -> sj::Result<void> {
          // Returning before the type checks leaves the optional empty, just as if the key were
          // absent.
          if (field.is_null()) return {};
          if (index == 2) {
            // get_if gives a null pointer for any other type, so the number 1 or the text "true"
            // is refused, not converted.
            const auto* flag = std::get_if<bool>(&field.data);
            if (!flag) return tl::unexpected("is_active: " + sj::invalid_type(field, "a boolean"));
            r.is_active = *flag;
            return {};
          }
          auto text = sj::read_string(field);
          if (!text) return tl::unexpected(std::string(index == 0 ? "name: " : "description: ") + text.error());
          (index == 0 ? r.name : r.description) = std::move(*text);
          return {};
        });
    if (!done) return tl::unexpected(done.error());
    return r;
  }

  // Gives a report only for a name that is present and blank; an absent name passes, since it
  // means that the stored one is kept.
  std::optional<std::string> validation_report() const {
    if (!name || !utils::utf8::is_blank(*name)) return std::nullopt;
    return request::validation::report({{"name", {{"name cannot be empty or whitespace", {{"value", *name}}}}}});
  }

  // There is no "required" list, because each key may be left out.
  static OpenApiJson schema() {
    auto nullable = [](const char* type, const char* description) {
      return OpenApiJson{{"type", OpenApiJson::array({type, "null"})}, {"description", description}};
    };
    return {{"type", "object"},
            {"description", "The request body for updating a knowledge base"},
            {"properties",
             {{"name", nullable("string", "Optional new name for the knowledge base")},
              {"description", nullable("string", "Optional new description for the knowledge base")},
              {"is_active", nullable("boolean", "Optional flag to set knowledge base active status")}}}};
  }
};

// The text is empty when the lookup found no row, and the database's own message when the lookup
// failed. An empty text is replaced by a fixed sentence in the reply and left out of the log line.
RespError not_found(std::int64_t id, const std::string& text) {
  TRACE_FAILURE(kTarget, "Knowledge base not found with ID {}{}", id, text.empty() ? "" : ": " + text);
  return RespError(http::status::not_found,
                   "Knowledge base not found. " + (text.empty() ? std::string("Knowledge base not found") : text));
}

// Runs on a pool thread, as its queries block. The name is validated first, so a blank one is
// answered with 400 before any query and whether or not the base exists.
response::HandlerResult<CreateKnowledgeBaseResponse> update_blocking(const seaorm_db::DatabaseConnection& db,
                                                                     const AuthenticatedUser& user, std::int64_t id,
                                                                     const UpdateKnowledgeBaseRequest& request) {
  TRACE_INFO(kTarget, "Updating knowledge base knowledge_base_id={}", id);
  if (auto report = request.validation_report()) {
    TRACE_FAILURE(kTarget, "Validation error: {}", *report);
    return tl::unexpected(RespError(http::status::bad_request, "Validation error. " + *report));
  }
  seaorm_db::pg::Params p;
  auto rows = Bases::select(db, "id = " + p.add(id), p);
  if (!rows) return tl::unexpected(not_found(id, rows.error().display()));
  if (rows->empty()) return tl::unexpected(not_found(id, ""));
  // A reference into rows, which therefore has to stay alive and unchanged until the merge below
  // is done.
  const auto& stored = rows->front();
  TRACE_DEBUG(kTarget, "Found existing knowledge base knowledge_base_id={}", id);
  // Only a system admin or the creator of the base gets past this; membership of its team is not
  // consulted.
  if (!user.system_admin && stored.created_by_user_id != user.user_id) {
    return tl::unexpected(RespError(http::status::forbidden, "Insufficient permissions"));
  }

  // All three columns are written each time, so what the request leaves out is filled from the
  // stored row. If the row has the name "Docs" and is active, a body with only is_active false
  // writes "Docs", the old description and false. A stored null description becomes empty text on
  // the way.
  const std::string name = request.name.value_or(stored.name);
  const std::string description = request.description.value_or(stored.description.value_or(""));
  const bool is_active = request.is_active.value_or(stored.is_active);
  TRACE_DEBUG(kTarget, "Updating knowledge base details knowledge_base_id={} name={} is_active={}", id, name,
              is_active);
  seaorm_db::pg::Params u;
  // The order of the binds has to match $1 to $4 in the statement.
  u.bind(name).bind(description).bind(is_active).bind(id);
  if (auto updated = db.query("UPDATE knowledge_base SET name = $1, description = $2, is_active = $3 WHERE id = $4", u);
      !updated) {
    TRACE_FAILURE(kTarget, "Failed to update knowledge base knowledge_base_id={} error={}", id,
                  updated.error().display());
    return tl::unexpected(
        RespError(response::database_status(updated.error()), "Database error. " + updated.error().display()));
  }

  // A fresh Params, because the first still holds the value bound for the earlier select.
  seaorm_db::pg::Params again;
  auto reread = Bases::select(db, "id = " + again.add(id), again);
  if (!reread) {
    TRACE_FAILURE(kTarget, "Failed to get updated knowledge base knowledge_base_id={} error={}", id,
                  reread.error().display());
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Database error. " + reread.error().display()));
  }
  // An UPDATE that matches no row is no error in SQL, so a base deleted since the first select is
  // noticed only here.
  if (reread->empty()) {
    return tl::unexpected(
        RespError(http::status::internal_server_error, "Database error. Updated knowledge base not found"));
  }
  auto reply = CreateKnowledgeBaseResponse::from_model(reread->front());
  // The reply shows the flag this request wrote, even if another update changed the row before it
  // was read again.
  reply.is_active = is_active;
  TRACE_INFO(kTarget, "Successfully updated knowledge base knowledge_base_id={}", id);
  return response::success(std::move(reply), "Knowledge base updated successfully");
}

// Caller, path id and body are checked in this order, and the first that fails supplies the
// response.
asio::awaitable<Response> update_knowledge_base(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto id = request::path::i64_param(ctx, "knowledge_base_id");
  if (!id) co_return std::move(id.error());
  auto body = request::extractor::plain_strict_body(ctx, &UpdateKnowledgeBaseRequest::read);
  if (!body) co_return std::move(body.error());
  // The closure owns copies of all it needs, so the pool thread does not touch the request
  // context. The body is only read there, so unlike the creation work this lambda need not be
  // mutable.
  auto work = [db = ctx.state->db, user = *user, id = *id, body = std::move(*body)] {
    return update_blocking(db, user, id, body);
  };
  auto result = co_await blocking::run(work);
  // Takes success and failure alike, so no separate error branch is needed here.
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  // The name in braces has to be the one the handler passes to i64_param.
  op.path = "/update/{knowledge_base_id}";
  op.methods = {http::verb::put};
  op.operation = {
      {"summary", "Update a knowledge base by its ID"},
      {"description",
       "This endpoint updates a knowledge base by its ID. Only the fields provided in the request are modified.\n\nThe "
       "endpoint validates the request, including duplicate names and the existence of the knowledge base.\n\n# "
       "Errors\n\n* 404 when the knowledge base is not found\n* 409 when the new name conflicts with an existing "
       "knowledge base\n* 500 for database errors"},
      {"operationId", "update_knowledge_base"},
      {"parameters", OpenApiJson::array({{{"name", "knowledge_base_id"},
                                          {"in", "path"},
                                          {"description", "Knowledge base ID to update"},
                                          {"required", true},
                                          {"schema", {{"type", "integer"}, {"format", "int64"}}}}})},
      {"requestBody", {{"content", json_content("UpdateKnowledgeBaseRequest")}, {"required", true}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", json_content("CreateKnowledgeBaseResponse")}}},
        {"404", {{"description", "Knowledge base not found"}}},
        {"409", {{"description", "Knowledge base name already exists"}}},
        {"500", {{"description", "Internal server error"}}}}},
  };
  // Includes DocumentPurpose, which this module uses only through the reference inside the
  // response schema.
  op.schemas = {{"UpdateKnowledgeBaseRequest", UpdateKnowledgeBaseRequest::schema()},
                {"CreateKnowledgeBaseResponse", CreateKnowledgeBaseResponse::schema()},
                {"DocumentPurpose", types::document_purpose_schema()}};
  return {op, update_knowledge_base};
}

}  // namespace server::routers::knowledge_bases::update
