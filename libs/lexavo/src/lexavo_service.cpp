/*
 * Runs a document through the remote service over HTTP: upload it, poll the job until it ends,
 * then download the result as JSON. LexavoService::trigger drives these steps in that order, since
 * the upload reply gives the job id and the completed status gives the result path. The read_*
 * functions turn reply bodies into structs by strict field lists, and ServerConfig supplies
 * address, poll interval and number of tries from the environment. Failures carry a may_pass flag
 * for callers that consider another try. A process-wide set of addresses that have answered
 * decides that flag when the upload cannot connect.
 */
#include "lexavo/lexavo_service.hpp"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "http_status.hpp"
#include "tracing/tracing.hpp"
#include "utils/http.hpp"
#include "utils/mask_secrets.hpp"
#include "utils/strict_json.hpp"
#include "utils/utf8.hpp"

namespace lexavo {
namespace {

namespace sj = utils::strict_json;
constexpr std::string_view kTarget = "lexavo::lexavo_service";

// An unset variable and one that is not valid UTF-8 give the same error. The value is copied
// because the pointer from getenv may stop being valid when the environment changes.
tl::expected<std::string, std::string> required_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || utils::utf8::find_invalid(value))
    return tl::make_unexpected(fmt::format("Environment variable {} not found", name));
  return std::string(value);
}

using sj::assign;

sj::Result<TaskStatus> read_task_status(const sj::Value& value) {
  TaskStatus out;
  auto done = sj::read_struct(value, "TaskStatus", {{"info", true}, {"status"}},
                              [&](std::size_t i, const sj::Value& field) -> sj::Result<void> {
                                // The index is the position in the field list above, so 0 is
                                // "info" and 1 is "status".
                                if (i == 0) return assign(out.info, sj::read_optional_string(field));
                                return assign(out.status, sj::read_string(field));
                              });
  if (!done) return tl::make_unexpected(done.error());
  return out;
}

// The members UploadResp and DocumentStatusResp share, by index in this list.
const std::vector<sj::FieldSpec> kJobFields = {
    {"created_at"},       {"id"},     {"input_file_path"}, {"job_id"},    {"pipeline_version"},
    {"result_file_path"}, {"status"}, {"task_id"},         {"updated_at"}};

// The case numbers are positions in kJobFields. Reordering that list without changing them would
// store values in the wrong members; the default case takes index 8, "updated_at".
sj::Result<void> read_job_field(JobRecord& r, std::size_t i, const sj::Value& field) {
  switch (i) {
    case 0: return assign(r.created_at, sj::read_string(field));
    case 1: return assign(r.id, sj::read_i64(field));
    case 2: return assign(r.input_file_path, sj::read_string(field));
    case 3: return assign(r.job_id, sj::read_string(field));
    case 4: return assign(r.pipeline_version, sj::read_string(field));
    case 5: return assign(r.result_file_path, sj::read_string(field));
    case 6: return assign(r.status, sj::read_string(field));
    case 7: return assign(r.task_id, sj::read_string(field));
    default: return assign(r.updated_at, sj::read_string(field));
  }
}

// Sleeps for the delay but wakes early on a stop request. Returns true when the caller may go on
// and false when a stop was requested, even if that happened just as the delay ran out.
bool wait_for(std::chrono::milliseconds delay, const std::stop_token& stop) {
  // A zero delay skips the wait but still reports a stop, so polling without pauses can be
  // cancelled.
  if (delay.count() == 0) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this condition variable and the predicate is always false, so a spurious
  // wakeup goes back to waiting; only the timeout or the stop token ends it.
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

std::string text_of(const utils::http::Error& e) { return e.message; }

parser::ParseError failure_of(const utils::http::Error& e) { return {e.message, utils::http::may_pass(e)}; }

// The services that answered in this run, by address. One that nobody listens at and that
// never answered is taken as not set up, which waiting does not mend; one that answered
// before is restarting, and a later try may reach it.
class AnsweredServices {
 public:
  void note(const std::string& base) {
    std::lock_guard lock(mutex_);
    answered_.insert(base);
  }
  bool answered(const std::string& base) const {
    std::lock_guard lock(mutex_);
    return answered_.contains(base);
  }

 private:
  // Guards the set, which parses on different threads may share; mutable so that the const lookup
  // can lock it.
  mutable std::mutex mutex_;
  std::set<std::string> answered_;
};

AnsweredServices& answered_services() {
  // Created on first use and kept until the process ends, so what one parse learns about an
  // address is there for the next.
  static AnsweredServices services;
  return services;
}

// Needed for the upload alone. Once an upload has been answered its address is in the set, so the
// later requests of that run use failure_of directly.
parser::ParseError upload_failure_of(const utils::http::Error& e, const std::string& base) {
  parser::ParseError failure = failure_of(e);
  if (e.kind == utils::http::ErrorKind::Connect && !answered_services().answered(base)) failure.may_pass = false;
  return failure;
}

}  // namespace

// Accepts decimal digits with one optional leading plus: "+7" gives 7, while "-1", " 7" and "7s"
// are invalid digits. A lone "+" counts as empty.
tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return tl::make_unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return tl::make_unexpected(std::string("invalid digit found in string"));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161 a next digit of 5 gives exactly the largest 64-bit value and is
    // accepted; a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return tl::make_unexpected(std::string("number too large to fit in target type"));
    n = n * 10 + d;
  }
  return n;
}

// Reads the variables one at a time and returns the first failure, so when several are missing
// only the earliest is named. The struct is filled only after all of them have been read and
// parsed.
tl::expected<ServerConfig, std::string> ServerConfig::from_env() {
  ServerConfig c;
  auto url = required_env("LEXAVO_URL");
  if (!url) return tl::make_unexpected(url.error());
  auto account = required_env("LEXAVO_ACCOUNT");
  if (!account) return tl::make_unexpected(account.error());
  auto pwd = required_env("LEXAVO_PWD");
  if (!pwd) return tl::make_unexpected(pwd.error());
  auto interval = required_env("LEXAVO_POLL_INTERVAL");
  if (!interval) return tl::make_unexpected(interval.error());
  auto interval_value = parse_unsigned(*interval);
  if (!interval_value) return tl::make_unexpected(interval_value.error());
  auto retries = required_env("LEXAVO_MAX_RETRIES");
  if (!retries) return tl::make_unexpected(retries.error());
  auto retries_value = parse_unsigned(*retries);
  if (!retries_value) return tl::make_unexpected(retries_value.error());
  c.lexavo_url = std::move(*url);
  c.lexavo_account = std::move(*account);
  c.lexavo_pwd = std::move(*pwd);
  c.lexavo_poll_interval = *interval_value;
  c.lexavo_max_retries = *retries_value;
  return c;
}

tl::expected<const ServerConfig*, std::string> get_config() {
  // Loaded on the first call and then kept, a failure included, so changing the environment later
  // has no effect in this process. Initialization of a local static is thread-safe.
  static const tl::expected<ServerConfig, std::string> loaded = ServerConfig::from_env();
  if (!loaded) return tl::make_unexpected("Failed to load configuration: " + loaded.error());
  // The caller borrows this pointer into the static value; it stays valid until the process ends
  // and must not be deleted.
  return &*loaded;
}

tl::expected<UploadResp, std::string> read_upload_resp(std::string_view body) {
  auto value = sj::parse(body);
  if (!value) return tl::make_unexpected(value.error());
  UploadResp r;
  auto done = sj::read_struct(*value, "UploadResp", kJobFields,
                              [&](std::size_t i, const sj::Value& f) { return read_job_field(r, i, f); });
  if (!done) return tl::make_unexpected(done.error());
  return r;
}

tl::expected<DocumentStatusResp, std::string> read_status_resp(std::string_view body) {
  auto value = sj::parse(body);
  if (!value) return tl::make_unexpected(value.error());
  DocumentStatusResp r;
  // A copy, because the shared list must stay as it is for read_upload_resp.
  auto fields = kJobFields;
  // Goes between "task_id" at 7 and "updated_at", which moves from 8 to 9.
  fields.insert(fields.begin() + 8, sj::FieldSpec{"task_status", true});
  auto done =
      sj::read_struct(*value, "DocumentStatusResp", fields, [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
        if (i == 8) {
          // A null leaves task_status unset, and this is not an error.
          if (f.is_null()) return {};
          auto task = read_task_status(f);
          if (!task) return tl::make_unexpected(task.error());
          r.task_status = std::move(*task);
          return {};
        }
        // Undoes the shift made by the inserted field: indexes 0 to 7 are unchanged, and 9 becomes
        // 8, the one read_job_field knows as "updated_at".
        return read_job_field(r, i < 8 ? i : i - 1, f);
      });
  if (!done) return tl::make_unexpected(done.error());
  return r;
}

// Serves two callers in trigger: replies with an error status, and successful ones whose body does
// not fit the status format.
tl::expected<ErrorResponse, std::string> read_error_resp(std::string_view body) {
  auto value = sj::parse(body);
  if (!value) return tl::make_unexpected(value.error());
  ErrorResponse r;
  auto done = sj::read_struct(*value, "ErrorResponse", {{"code", true}, {"message"}, {"traceback", true}},
                              [&](std::size_t i, const sj::Value& f) -> sj::Result<void> {
                                if (i == 0) {
                                  // A null code leaves the member at its initial value.
                                  if (f.is_null()) return {};
                                  auto code = sj::read_i32(f);
                                  if (!code) return tl::make_unexpected(code.error());
                                  r.code = *code;
                                  return {};
                                }
                                if (i == 1) return assign(r.message, sj::read_string(f));
                                return assign(r.traceback, sj::read_optional_string(f));
                              });
  if (!done) return tl::make_unexpected(done.error());
  return r;
}

std::string media_type_for(std::string_view path) { return utils::http::media_type_for(path); }

// Blocks until the result is there, an error occurs, the tries run out or a stop is requested. The
// stop token and the request timeout go into each of the three kinds of request, and the wait
// between polls watches the token too. Errors built from a plain string carry no judgement from
// the HTTP layer on whether another try may help; those built through failure_of or with a status
// do.
tl::expected<nlohmann::json, parser::ParseError> LexavoService::trigger(const std::string& path, std::stop_token stop) const {
  const auto& client = utils::http::async_client();
  const std::string base = config_.lexavo_url;
  // For the log line only; requests are built from the unmasked base.
  const std::string shown_base = utils::mask_secrets(base);
  TRACE_INFO(kTarget, "[lexavo] Processing document: {}", path);

  {
    // Opened only to find out whether the file can be read, so a bad path is reported with the
    // system's reason before anything is sent. The block closes it again; the request refers to
    // the file by its path.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      // Takes errno straight after the failed open, before formatting or logging can change it.
      std::error_code ec(errno, std::generic_category());
      std::string error = fmt::format("{} (os error {})", ec.message(), ec.value());
      TRACE_INFO(kTarget, "[upload document] path error. path: {}. error: {}", path, error);
      return tl::make_unexpected(error);
    }
  }
  utils::http::FormPart part;
  part.name = "file";
  part.file_path = path;
  auto file_name = std::filesystem::path(path).filename().string();
  // A path that ends in a slash has no file name, and the part then keeps its default.
  if (!file_name.empty()) part.file_name = utils::utf8::lossy(file_name);
  part.content_type = utils::http::media_type_for(path);

  TRACE_INFO(kTarget, "[lexavo] Uploading document to {}/api/v2/documents", shown_base);
  utils::http::Request upload;
  upload.method = "POST";
  upload.url = base + "/api/v2/documents";
  upload.form.push_back(std::move(part));
  upload.stop = stop;
  upload.timeout = request_timeout_;
  auto uploaded = client.send(upload);
  if (!uploaded) {
    TRACE_ERROR(kTarget, "[lexavo] upload file error. {}", text_of(uploaded.error()));
    return tl::make_unexpected(upload_failure_of(uploaded.error(), base));
  }
  // Noted before the status is looked at, since even an error reply shows that something answers
  // at this address.
  answered_services().note(base);
  TRACE_INFO(kTarget, "[lexavo] Document upload request completed with status: {}",
             detail::http_status_text(uploaded->status));
  TRACE_DEBUG(kTarget, "[lexavo] Upload response text: {}", uploaded->body);
  if (!uploaded->success()) {
    auto error =
        fmt::format("Document upload failed: {} - {}", detail::http_status_text(uploaded->status), uploaded->body);
    TRACE_ERROR(kTarget, "[lexavo] {}", error);
    // Whether another try may help is judged from the status code here, as a reply did arrive.
    return tl::make_unexpected(parser::ParseError(error, utils::http::may_pass(uploaded->status)));
  }
  auto upload_resp = read_upload_resp(uploaded->body);
  if (!upload_resp) {
    TRACE_ERROR(kTarget, "[lexavo] upload deserialize response. error: {}. resp: {}", upload_resp.error(),
                uploaded->body);
    return tl::make_unexpected(upload_resp.error());
  }
  TRACE_INFO(kTarget, "[lexavo] Successfully parsed upload response");
  TRACE_INFO(kTarget, "[lexavo] Document uploaded successfully. job_id: {}, status: {}", upload_resp->job_id,
             upload_resp->status);
  const std::string job_id = upload_resp->job_id;
  // The id comes from the service and becomes part of a URL, so it is encoded once before the loop
  // and an unusable one ends the run. Messages keep using the plain job_id.
  auto job_path = detail::encode_path_segments(job_id);
  if (!job_path) {
    TRACE_ERROR(kTarget, "[lexavo] {}", job_path.error());
    return tl::make_unexpected(job_path.error());
  }

  std::optional<DocumentStatusResp> completed;
  // Each pass makes one status request, and a pause also follows the last one. With an interval of
  // 2000 and 30 tries the pauses add up to 60 seconds, besides the time the requests take. A limit
  // of 0 makes no request and ends in the timeout error.
  for (std::uint64_t n = 0; n < config_.lexavo_max_retries; ++n) {
    utils::http::Request status_request;
    status_request.url = base + "/api/v2/documents/" + *job_path;
    status_request.stop = stop;
    status_request.timeout = request_timeout_;
    auto reply = client.send(status_request);
    // A failed request ends the run instead of using up another try; the flag in the returned
    // error leaves a new attempt to the caller.
    if (!reply) {
      TRACE_ERROR(kTarget, "[lexavo] check status error. {}", text_of(reply.error()));
      return tl::make_unexpected(failure_of(reply.error()));
    }
    const auto status_text = detail::http_status_text(reply->status);
    if (reply->status >= 400 && reply->status <= 599) {
      auto error = read_error_resp(reply->body);
      // A body that is not the expected error object is passed on as raw text, so the service's
      // words are not lost.
      if (!error) {
        TRACE_ERROR(kTarget, "[lexavo] API error with unknown format. status: {}, body: {}", status_text, reply->body);
        return tl::make_unexpected(
            parser::ParseError("Document processing API error: " + reply->body, utils::http::may_pass(reply->status)));
      }
      // Both parts must occur, in any order and with this capitalization: "Job 12 not found"
      // matches, "job 12 not found" does not and falls through to the general API error.
      if (error->message.find("Job") != std::string::npos && error->message.find("not found") != std::string::npos) {
        TRACE_ERROR(kTarget, "[lexavo] Job not found. job_id: {}, message: {}", job_id, error->message);
        return tl::make_unexpected("Document job not found: " + job_id);
      }
      TRACE_ERROR(kTarget, "[lexavo] API error. status: {}, message: {}, traceback: {}", status_text, error->message,
                  error->traceback ? fmt::format("Some({:?})", *error->traceback) : std::string("None"));
      return tl::make_unexpected(
          parser::ParseError("Document processing API error: " + error->message, utils::http::may_pass(reply->status)));
    }
    // Catches replies that are outside 400 to 599 and still not a success.
    if (!reply->success()) {
      auto error = fmt::format("Document status check failed: {} - {}", status_text, reply->body);
      TRACE_ERROR(kTarget, "[lexavo] {}", error);
      return tl::make_unexpected(error);
    }
    auto status = read_status_resp(reply->body);
    if (!status) {
      TRACE_ERROR(kTarget, "[lexavo] status deserialize response. error: {}. resp: {}", status.error(), reply->body);
      // A successful status may still come with an error object as its body. Its message says more
      // than a field mismatch does, so it is preferred; if this reading fails as well, the first
      // error is returned.
      if (auto error = read_error_resp(reply->body)) {
        TRACE_ERROR(kTarget, "[lexavo] Error response detected: {} (job_id: {})", error->message, job_id);
        return tl::make_unexpected("Document processing error: " + error->message);
      }
      return tl::make_unexpected(status.error());
    }
    TRACE_DEBUG(kTarget, "[lexavo] Document status check: job_id: {}, status: {}", job_id, status->status);
    // Only "completed" and "failed" end the loop; other status text counts as work in progress and
    // leads to another poll.
    if (status->status == "completed") {
      completed = std::move(*status);
      break;
    }
    if (status->status == "failed") {
      TRACE_ERROR(kTarget, "[lexavo] Document processing failed. job_id: {}, status: {}", job_id, status->status);
      return tl::make_unexpected("Document processing failed with status: " + status->status);
    }
    // A stop during the pause ends the run here, without sending another status request.
    if (!wait_for(std::chrono::milliseconds(config_.lexavo_poll_interval), stop))
      return tl::make_unexpected(std::string("Document processing cancelled"));
  }
  // Empty only when the loop used up its tries, because its other exits either return or set
  // completed first.
  if (!completed) return tl::make_unexpected(std::string("Document processing timed out after maximum retries"));

  TRACE_INFO(kTarget, "[lexavo] Document processing completed. Fetching result from: {}", completed->result_file_path);
  // This path is also chosen by the service and gets the same treatment as the job id: "out/my
  // doc.json" becomes "out/my%20doc.json", with the slash kept as a separator.
  auto result_path = detail::encode_path_segments(completed->result_file_path);
  if (!result_path) {
    TRACE_ERROR(kTarget, "[lexavo] {}", result_path.error());
    return tl::make_unexpected(result_path.error());
  }
  utils::http::Request result_request;
  result_request.url = base + "/api/v2/files/" + *result_path;
  result_request.stop = stop;
  result_request.timeout = request_timeout_;
  auto result = client.send(result_request);
  if (!result) {
    TRACE_ERROR(kTarget, "[lexavo] fetch result error. {}", text_of(result.error()));
    return tl::make_unexpected(failure_of(result.error()));
  }
  if (!result->success()) {
    auto error =
        fmt::format("Document result download failed: {} - {}", detail::http_status_text(result->status), result->body);
    TRACE_ERROR(kTarget, "[lexavo] {}", error);
    return tl::make_unexpected(parser::ParseError(error, utils::http::may_pass(result->status)));
  }
  // Handed on whole, so a key given twice anywhere in it is refused here.
  auto value = sj::parse(result->body);
  // The conversion runs only if parsing succeeded; otherwise the parse error is put into the same
  // result type, so the one check below covers both failures.
  auto read = value ? sj::plain_json(*value) : sj::Result<nlohmann::json>(tl::unexpect, value.error());
  if (!read) {
    TRACE_ERROR(kTarget, "[lexavo] result deserialize error. {}", read.error());
    return tl::make_unexpected(read.error());
  }
  return std::move(*read);
}

}  // namespace lexavo
