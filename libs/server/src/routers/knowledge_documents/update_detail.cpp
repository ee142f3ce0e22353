/*
 * Changes the title, tags or active flag of one document and answers with the result of
 * detail::details for it. The handler reads the caller and the body and moves the work to the
 * blocking pool; there write permission, title and id are checked before a single UPDATE runs.
 * Fields left out of the request are bound as SQL nulls, and COALESCE in the statement then falls
 * back to the stored column.
 */
#include "blocking/pool.hpp"
#include "conf/value_parsers.hpp"
#include "documents.hpp"
#include "server/app.hpp"
#include "server/fault.hpp"
#include "server/request/extractor.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace server::routers::knowledge_documents::update_detail {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::update_detail";
namespace sj = utils::strict_json;

// Absent and null keys alike keep the stored value.
struct UpdateDetailRequest {
  std::string knowledge_document_id;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> is_active;

  static sj::Result<UpdateDetailRequest> read(const sj::Value& value) {
    UpdateDetailRequest r;
    // Only knowledge_document_id must be present; the entries flagged true may be missing, and
    // their members then stay nullopt. The index i follows the order of this list, which kNames
    // below has to match.
    auto done = sj::read_struct(
        value, "UpdateDetailRequest", {{"knowledge_document_id"}, {"title", true}, {"tags", true}, {"is_active", true}},
        [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
          // Starts as success, so a null tags field, which enters none of the branches, falls
          // through to the plain return and leaves tags empty.
          sj::Result<void> read;
          if (i == 0) {
            auto s = sj::read_string(field);
            if (!s) read = tl::unexpected(s.error());
            else r.knowledge_document_id = std::move(*s);
          } else if (i == 1) {
            auto s = sj::read_optional_string(field);
            if (!s) read = tl::unexpected(s.error());
            else r.title = std::move(*s);
          } else if (i == 2 && !field.is_null()) {
            // The list reader is given the field name itself, so its error is returned directly
            // and skips the prefix added below.
            auto tags = sj::read_string_list(field, "tags");
            if (!tags) return tl::unexpected(tags.error());
            r.tags = std::move(*tags);
          } else if (i == 3) {
            // The value inside b is an optional too: null leaves is_active empty, which is not the
            // same as an explicit false.
            auto b = sj::read_optional_bool(field);
            if (!b) read = tl::unexpected(b.error());
            else r.is_active = *b;
          }
          if (!read) {
            static constexpr const char* kNames[] = {"knowledge_document_id", "title", "tags", "is_active"};
            return tl::unexpected(std::string(kNames[i]) + ": " + read.error());
          }
          return {};
        });
    if (!done) return tl::unexpected(done.error());
    return r;
  }
};

// The permission check comes first, so a caller without write access learns nothing about the
// other fields of the request.
response::HandlerResult<nlohmann::ordered_json> update_blocking(const seaorm_db::DatabaseConnection& db,
                                                                const AuthenticatedUser& user,
                                                                const UpdateDetailRequest& request) {
  auto permission = check_document_permission(db, user, {request.knowledge_document_id});
  if (!permission) return tl::unexpected(permission.error());
  if (*permission != Permission::ReadWrite) return tl::unexpected(response::permission_denied());
  // Only a given title is tested, as an absent one keeps the old title. A blank one must be
  // stopped here, since COALESCE would store it like any other text that is not null.
  if (request.title && utils::utf8::is_blank(*request.title)) {
    return tl::unexpected(RespError(http::status::bad_request, "Title cannot be empty."));
  }
  // The permission check took the id as text; the statement needs it as a number.
  auto id = conf::parse::signed_number(request.knowledge_document_id);
  if (!id) return tl::unexpected(RespError(http::status::bad_request, id.error()));
  seaorm_db::pg::Params p;
  // The binds must follow the order of $1 to $4. An empty Text stands for SQL NULL, which is what
  // makes COALESCE keep the stored value.
  p.bind_text(request.title ? seaorm_db::pg::Text(*request.title) : seaorm_db::pg::Text());
  // An empty list differs from no list: it is bound as an empty array and clears the tags, while
  // an absent one is bound as null and leaves them.
  if (request.tags) p.bind(*request.tags);
  else p.bind_text(seaorm_db::pg::Text());
  // Sent as text and cast by $3::boolean, so absent, true and false fit one nullable bind.
  p.bind_text(request.is_active ? seaorm_db::pg::Text(*request.is_active ? "true" : "false") : seaorm_db::pg::Text());
  p.bind(*id);
  // With is_active alone given, title and tags keep their values. updated_at moves even when no
  // field is given, and since null means keep, this statement cannot set a column back to NULL.
  auto updated = db.query(
      "UPDATE knowledge_documents SET title = COALESCE($1::text, title), tags = COALESCE($2::text[], tags), "
      "is_active = COALESCE($3::boolean, is_active), updated_at = CURRENT_TIMESTAMP WHERE id = $4",
      p);
  if (!updated) {
    TRACE_FAILURE(kTarget, "Fail to update knowledge document detail: {}", updated.error().display());
    // A value the database refused is the caller's to mend, so its cause is shown.
    if (response::is_bad_value(updated.error()))
      return tl::unexpected(RespError(http::status::bad_request,
                                      "Fail to update knowledge document detail. " + updated.error().display()));
    // Other database errors are not the caller's to mend, so the cause goes along as context and
    // not in the message.
    return tl::unexpected(RespError::with_context(
        http::status::internal_server_error, "Fail to update knowledge document detail.", updated.error().display()));
  }
  return detail::details(db, user, request.knowledge_document_id);
}

asio::awaitable<Response> update_knowledge_document_detail_by_id(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::strict_body(ctx, &UpdateDetailRequest::read);
  if (!body) co_return std::move(body.error());
  // work refers to these three locals, so they must stay in scope until the co_await returns.
  const seaorm_db::DatabaseConnection db = ctx.state->db;
  const AuthenticatedUser caller = *user;
  const UpdateDetailRequest request = std::move(*body);
  auto work = [&db, &caller, &request] { return update_blocking(db, caller, request); };
  auto result = co_await blocking::run(work);
  co_return response::into_response(result);
}

}  // namespace

Route route() {
  Operation op;
  op.path = "/update_detail";
  op.methods = {http::verb::post};
  op.operation = {
      {"summary", "Updates the details of a knowledge document by its ID."},
      {"description",
       "# Arguments\n* `request` - The request payload containing fields to update\n* `id` - The ID of "
       "the document to update\n\n# Returns\n* Updated document details if successful\n* Error if "
       "document not found or update fails"},
      {"operationId", "update_knowledge_document_detail_by_id"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/UpdateDetailRequest"}}}}}}},
        {"required", true}}},
      {"responses",
       {{"200", {{"description", ""}, {"content", {{"application/json", {{"schema", OpenApiJson::object()}}}}}}}}},
  };
  // title, tags and is_active allow null in the schema, matching the reader, which treats null as
  // absent.
  op.schemas = {
      {"UpdateDetailRequest",
       {{"type", "object"},
        {"description", "Request payload for updating knowledge document details"},
        {"required", OpenApiJson::array({"knowledge_document_id"})},
        {"properties",
         {{"knowledge_document_id", {{"type", "string"}, {"description", "ID of the document to update"}}},
          {"title",
           {{"type", OpenApiJson::array({"string", "null"})},
            {"description", "New title for the document (optional)"}}},
          {"tags",
           {{"type", OpenApiJson::array({"array", "null"})},
            {"items", {{"type", "string"}}},
            {"description", "New tags to associate with the document (optional)"}}},
          {"is_active",
           {{"type", OpenApiJson::array({"boolean", "null"})},
            {"description",
             "New active status for the document (optional)\nSet to false to soft-delete the document"}}}}}}}};
  return {op, update_knowledge_document_detail_by_id};
}

}  // namespace server::routers::knowledge_documents::update_detail
