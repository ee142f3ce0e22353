/*
 * Takes uploads over HTTP, either as a multipart form or as one JSON body, and describes both
 * routes for the OpenAPI document. Each handler settles the caller first, reads its body into an
 * UploadRequest and an UploadedFile, and hands them to process_upload, whose result it turns into
 * the response. A body that cannot be read is answered before process_upload is reached. A form
 * that merely lacks its params part does get there and is refused by it.
 */
#include "routes.hpp"

#include "server/app.hpp"
#include "server/request/extractor.hpp"
#include "single.hpp"
#include "tracing/tracing.hpp"
#include "utils/charset.hpp"
#include "utils/debug_text.hpp"
#include "utils/mask_secrets.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";
namespace sj = utils::strict_json;
using J = OpenApiJson;

RespError upload_error(UploadError::Kind kind) { return UploadError(kind).reply(); }

// The charset parameter of a part's own content type ("" when it names none).
std::string charset_of(std::string_view content_type) {
  // Each pass cuts off everything up to the next semicolon, so the media type itself is skipped
  // and the loop ends with the last parameter. For text/plain; Charset="GBK" the parameter is
  // Charset="GBK" with a leading space; the key becomes charset and the value returned is GBK, its
  // case kept.
  for (auto rest = content_type; rest.find(';') != std::string_view::npos;) {
    rest.remove_prefix(rest.find(';') + 1);
    auto param = rest.substr(0, rest.find(';'));
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(param.substr(0, eq));
    std::erase(key, ' ');
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "charset") continue;
    std::string value(param.substr(eq + 1));
    std::erase(value, '"');
    return value;
  }
  return {};
}

// The queue may be unset. The upload still starts then, and a text that needs a job fails once its
// row is written, with the failure "no job queue".
UploadContext context_of(const RequestContext& ctx, const AuthenticatedUser& user) {
  return UploadContext{user, ctx.state->db, ctx.state->queue};
}

// The context is held by reference across the await, so it must outlive the returned coroutine.
asio::awaitable<Response> upload_knowledge_document(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto parts = request::extractor::multipart_form(ctx);
  // A form that reads badly is the caller's mistake, as the form reader answers it; one
  // past the size limit is answered as a failure of reading it.
  if (!parts) {
    if (parts.error().status() != http::status::payload_too_large) co_return std::move(parts.error());
    co_return RespError(http::status::internal_server_error, "Error parsing `multipart/form-data` request")
        .into_response();
  }
  TRACE_INFO(kTarget, "Starting document upload for user {}", user->user_id);
  // Both stay optional because the parts may come in any order and either may be absent. When a
  // part name is repeated, the last one read wins.
  std::optional<UploadRequest> params;
  std::optional<UploadedFile> file;
  for (auto& part : *parts) {
    // A nameless part refuses the whole form, even when params and file were read before it,
    // whereas an unknown name is only logged and passed over.
    if (part.name.empty()) co_return upload_error(UploadError::Kind::FormKey).into_response();
    if (part.name == "params") {
      TRACE_DEBUG(kTarget, "Processing upload parameters");
      // The bytes are decoded by the charset that the part's own content type names, before they
      // are parsed; the label is empty when it names none.
      auto text = utils::charset::decode_with_label(part.data, charset_of(part.content_type));
      auto read = UploadRequest::read(text);
      if (!read) co_return read.error().into_response();
      params = std::move(*read);
    } else if (part.name == "file") {
      TRACE_DEBUG(kTarget, "Processing file upload");
      if (part.file_name.empty()) co_return upload_error(UploadError::Kind::FileName).into_response();
      // A std::string can carry a NUL byte, but a C path ends at it and PostgreSQL text cannot
      // hold one, so such a name is answered with a 400.
      if (part.file_name.find('\0') != std::string::npos)
        co_return RespError(http::status::bad_request, request::extractor::nul_refusal_text("file name")).into_response();
      TRACE_INFO(kTarget, "Received file: {}", part.file_name);
      // The content is moved, not copied, and stays undecoded, unlike the params part.
      file = UploadedFile{std::move(part.file_name), std::move(part.data)};
    } else {
      TRACE_WARN(kTarget, "Unexpected form field: {}", part.name);
    }
  }
  auto uploading = process_upload(std::move(params), std::move(file), context_of(ctx, *user));
  auto result = co_await std::move(uploading);
  co_return response::into_response(result);
}

// The JSON body of the local upload. Its params field is a string that itself holds the upload
// parameters, parsed in a second step by the handler, and data is an array of byte values: [72,
// 105] becomes the two bytes of "Hi".
struct FileUploadReqFromLocal {
  std::string params;
  std::string name;
  std::string data;

  static sj::Result<FileUploadReqFromLocal> read(const sj::Value& value) {
    FileUploadReqFromLocal r;
    // The callback is told a field by its index in this list, so the list's order and the tests on
    // i must change together: 0 and 1 are the strings, 2 is the byte array.
    auto done = sj::read_struct(value, "FileUploadReqFromLocal", {{"params"}, {"name"}, {"data"}},
                                [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                                  if (i < 2) {
                                    auto s = sj::read_string(field);
                                    if (!s)
                                      return tl::unexpected(std::string(i == 0 ? "params: " : "name: ") + s.error());
                                    (i == 0 ? r.params : r.name) = std::move(*s);
                                    return {};
                                  }
                                  const auto* bytes = field.as_array();
                                  if (!bytes) return tl::unexpected("data: " + sj::invalid_type(field, "a sequence"));
                                  r.data.reserve(bytes->size());
                                  for (std::size_t k = 0; k < bytes->size(); ++k) {
                                    auto b = sj::read_u64((*bytes)[k]);
                                    // The range is checked before the narrowing cast, which would
                                    // otherwise keep only the low eight bits: 300 would turn into
                                    // 44. For [72, 300] the error names data[1], and the whole
                                    // body is refused.
                                    if (!b || *b > 255) {
                                      return tl::unexpected(fmt::format("data[{}]: invalid value: {}, expected u8", k,
                                                                        sj::describe((*bytes)[k])));
                                    }
                                    r.data.push_back(static_cast<char>(*b));
                                  }
                                  return {};
                                });
    if (!done) return tl::unexpected(done.error());
    return r;
  }
};

// Unlike the form, this body always yields a file, since name and data are fields of the struct;
// an empty array gives a file of zero bytes.
asio::awaitable<Response> upload_doc(RequestContext& ctx) {
  auto user = request::extractor::caller(ctx);
  if (!user) co_return std::move(user.error());
  auto body = request::extractor::plain_strict_body(ctx, &FileUploadReqFromLocal::read);
  if (!body) co_return std::move(body.error());
  // A URL upload's password and api_key value never reach the log.
  TRACE_INFO(kTarget, "upload file from local, params: {}, file_name: {}",
             utils::debug_text::quote(utils::mask_secrets(body->params)), body->name);
  auto params = UploadRequest::read(body->params);
  if (!params) co_return params.error().into_response();
  // The name and data are moved out only here, after the log line above has used the name.
  auto uploading = process_upload(std::move(*params), UploadedFile{std::move(body->name), std::move(body->data)},
                                  context_of(ctx, *user));
  auto result = co_await std::move(uploading);
  co_return response::into_response(result);
}

// The result points into the document's components, so each name given here needs an entry in the
// schemas of the operation that uses it, or the reference leads nowhere.
J json_ref(const char* name) { return {{"$ref", std::string("#/components/schemas/") + name}}; }

J shared_schemas() {
  J schemas = {
      {"UploadRequest", UploadRequest::schema()},
      {"DocumentPurpose", J(seaorm_db::entities::openapi_schema<DocumentPurpose>())},
      {"UploadType", UploadRequest::upload_type_schema()},
      {"ChunkSplitterType", J(chunk_splitter::chunk_splitter_type_schema())},
      {"UploadResponse",
       {{"allOf",
         J::array({{{"$ref", "#/components/schemas/DocumentDetails"}, {"description", "Complete document details"}}})},
        {"description", "Response structure for successful uploads"}}},
      {"DocumentDetails", DocumentDetails::openapi_schema()}};
  // DocumentDetails supplies the schemas that go with its own. They are assigned by name, so one
  // that is already in the set is replaced and not listed twice.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> dependent;
  DocumentDetails::dependent_schemas(dependent);
  for (auto& [name, schema] : dependent) schemas[name] = schema;
  return schemas;
}

// Both operations describe the same success answer, which refers to UploadResponse from the shared
// set.
J ok_response() {
  return {
      {"200", {{"description", ""}, {"content", {{"application/json", {{"schema", json_ref("UploadResponse")}}}}}}}};
}

}  // namespace

std::vector<Route> routes() {
  Operation multipart;
  multipart.path = "/upload";
  multipart.methods = {http::verb::post};
  multipart.operation = {
      {"summary",
       "File upload endpoint that accepts POST parameters for url, type, and file uploads.\nHandles multipart "
       "form data containing document metadata and file content."},
      {"description",
       "# Arguments\n* `auth_user` - Authenticated user information\n* `mq` - Message queue for async "
       "processing\n* `multipart` - Multipart form data containing upload parameters and file"},
      {"operationId", "upload_knowledge_document"},
      {"requestBody",
       {{"content", {{"multipart/form-data", {{"schema", json_ref("UploadMultiPartReq")}}}}}, {"required", true}}},
      {"responses", ok_response()},
  };
  // The shared set is assigned before the request's own schema is added, because assigning it
  // afterwards would wipe that entry.
  multipart.schemas = shared_schemas();
  // Serves the API document only: the handler does not read the form through it but tests each
  // part by name, so a renamed part has to be changed in both places.
  multipart.schemas["UploadMultiPartReq"] = {
      {"type", "object"},
      {"description", "just for swagger api doc"},
      {"required", J::array({"params", "file"})},
      {"properties",
       {{"params", json_ref("UploadRequest")},
        {"file", {{"type", "string"}, {"format", "binary"}, {"contentMediaType", "application/octet-stream"}}}}}};

  Operation local;
  local.path = "/upload/local";
  local.methods = {http::verb::post};
  local.operation = {
      {"operationId", "upload_doc"},
      {"requestBody",
       {{"content", {{"application/json", {{"schema", json_ref("FileUploadReqFromLocal")}}}}}, {"required", true}}},
      {"responses", ok_response()},
  };
  local.schemas = shared_schemas();
  // Kept in step by hand with FileUploadReqFromLocal::read. The schema gives only the lower bound
  // of a byte value; the upper bound of 255 is enforced by the reader.
  local.schemas["FileUploadReqFromLocal"] = {
      {"type", "object"},
      {"required", J::array({"params", "name", "data"})},
      {"properties",
       {{"params", {{"type", "string"}}},
        {"name", {{"type", "string"}}},
        {"data", {{"type", "array"}, {"items", {{"type", "integer"}, {"format", "int32"}, {"minimum", 0.0}}}}}}}};
  // Pairs each operation with the handler that serves it; a swapped pair would still compile,
  // since both handlers have the same signature.
  return {{multipart, upload_knowledge_document}, {local, upload_doc}};
}

}  // namespace server::routers::knowledge_documents::upload::single
