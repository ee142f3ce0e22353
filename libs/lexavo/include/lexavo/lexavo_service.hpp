#pragma once
// Client of the remote document-AI service: upload the file, poll the job until it
// completes, fails or the poll budget is spent, then download the result document.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "parser/service.hpp"

namespace lexavo {

struct ServerConfig {
  std::string lexavo_url;
  std::string lexavo_account;
  std::string lexavo_pwd;
  std::uint64_t lexavo_poll_interval = 0;  // milliseconds between polls
  std::uint64_t lexavo_max_retries = 0;    // most status polls per job

  // LEXAVO_URL, LEXAVO_ACCOUNT, LEXAVO_PWD, LEXAVO_POLL_INTERVAL, LEXAVO_MAX_RETRIES,
  // read in this order; the first missing or malformed one ends the load.
  static tl::expected<ServerConfig, std::string> from_env();
};

// The settings loaded once per process, or "Failed to load configuration: " + why.
tl::expected<const ServerConfig*, std::string> get_config();

// An unsigned decimal: optional "+", digits only, at most 2^64 - 1.
tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

struct TaskStatus {
  std::optional<std::string> info;
  std::string status;
};

// The members the upload reply and the status reply share.
struct JobRecord {
  std::string created_at;
  std::int64_t id = 0;
  std::string input_file_path;
  std::string job_id;
  std::string pipeline_version;
  std::string result_file_path;
  std::string status;
  std::string task_id;
  std::string updated_at;
};

using UploadResp = JobRecord;

struct DocumentStatusResp : JobRecord {
  std::optional<TaskStatus> task_status;
};

struct ErrorResponse {
  std::optional<std::int32_t> code;
  std::string message;
  std::optional<std::string> traceback;
};

// Strict readers: a missing required member, a repeated member or a wrong JSON type
// makes the whole reply invalid; unknown members are ignored.
tl::expected<UploadResp, std::string> read_upload_resp(std::string_view body);
tl::expected<DocumentStatusResp, std::string> read_status_resp(std::string_view body);
tl::expected<ErrorResponse, std::string> read_error_resp(std::string_view body);

// The media type registered for a path's extension; "application/octet-stream" when
// unknown or absent.
std::string media_type_for(std::string_view path);

class LexavoService {
 public:
  // Each request is bounded by `request_timeout` (connection set-up by 10 s).
  explicit LexavoService(const ServerConfig& config,
                         std::chrono::milliseconds request_timeout = std::chrono::milliseconds(120'000))
      : config_(config), request_timeout_(request_timeout) {}
  // `stop` ends a request or the wait between polls early. A failure may pass when the
  // service could not be reached, timed out or answered that it is overloaded or failing.
  tl::expected<nlohmann::json, parser::ParseError> trigger(const std::string& path, std::stop_token stop = {}) const;

 private:
  const ServerConfig& config_;
  std::chrono::milliseconds request_timeout_;
};

}  // namespace lexavo
