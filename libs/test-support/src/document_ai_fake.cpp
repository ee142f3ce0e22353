#include "test_support/document_ai_fake.hpp"

#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace test_support {
namespace {

using nlohmann::json;

constexpr std::string_view kJobs = "/api/v2/documents/";
constexpr std::string_view kFiles = "/api/v2/files/";

struct UploadedFile {
  std::string name;
  std::string bytes;
};

// The part named "file" of a multipart form body.
std::optional<UploadedFile> file_part(const FakeRequest& request) {
  const std::string type = request.header("content-type");
  const auto at = type.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  std::string boundary = type.substr(at + 9);
  if (boundary.size() > 1 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  const std::string& body = request.body;
  for (auto start = body.find(delimiter); start != std::string::npos;) {
    const auto head_end = body.find("\r\n\r\n", start);
    const auto next = body.find("\r\n" + delimiter, start + delimiter.size());
    if (head_end == std::string::npos || next == std::string::npos || head_end > next) return std::nullopt;
    const std::string head = body.substr(start, head_end - start);
    const auto name_at = head.find("filename=\"");
    if (head.find("name=\"file\"") != std::string::npos && name_at != std::string::npos) {
      const auto name_end = head.find('"', name_at + 10);
      return UploadedFile{head.substr(name_at + 10, name_end - name_at - 10),
                          body.substr(head_end + 4, next - head_end - 4)};
    }
    start = next + 2;
  }
  return std::nullopt;
}

json job_record(const std::string& id, const std::string& file, const std::string& status) {
  return {{"created_at", "2026-01-01T00:00:00Z"},
          {"id", std::stoll(id)},
          {"input_file_path", "uploads/" + file},
          {"job_id", "job-" + id},
          {"pipeline_version", "fake"},
          {"result_file_path", "results/job-" + id + ".json"},
          {"status", status},
          {"task_id", "task-" + id},
          {"updated_at", "2026-01-01T00:00:00Z"}};
}

json error_record(int code, const std::string& message) {
  return {{"code", code}, {"message", message}, {"traceback", nullptr}};
}

// One page of text nodes, one paragraph each, stacked down an A4 page.
json document_tree(const std::vector<std::string>& paragraphs) {
  json tree = json::array();
  double top = 50.0;
  for (const auto& text : paragraphs) {
    const double bottom = top + 20.0;
    tree.push_back(
        {{"text", text},
         {"type", "SECTION-TEXT"},
         {"stage", "unknown"},
         {"base64", nullptr},
         {"caption_text", nullptr},
         {"display",
          {{"top", top},
           {"left", 50.0},
           {"right", 545.0},
           {"bottom", bottom},
           {"page_width", 595.0},
           {"page_height", 842.0}}},
         {"positions",
          {{"bbox", {{50.0, top, 545.0, bottom}}}, {"page_no", {0}}, {"page_height", 842.0}, {"page_width", 595.0}}},
         {"page_no", 0}});
    top = bottom + 10.0;
  }
  return {{"tree", std::move(tree)}, {"citation_blocks", nullptr}};
}

}  // namespace

struct DocumentAiFake::Impl {
  struct Job {
    std::string file;
    int status_checks = 0;
  };
  FakeHttpServer server;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::string>> paragraphs;  // by file name
  std::vector<std::string> uploaded;
  std::map<std::string, Job> jobs;  // by number

  FakeResponse upload(const FakeRequest& request) {
    const auto file = file_part(request);
    if (!file || file->bytes.empty()) return FakeResponse::json(error_record(400, "no file uploaded").dump(), 400);
    std::lock_guard lock(mutex);
    if (!paragraphs.count(file->name))
      return FakeResponse::json(error_record(422, "unreadable document: " + file->name).dump(), 422);
    uploaded.push_back(file->name);
    const std::string id = std::to_string(jobs.size() + 1);
    jobs[id] = Job{file->name};
    return FakeResponse::json(job_record(id, file->name, "pending").dump());
  }

  FakeResponse status(const std::string& job_id) {
    std::lock_guard lock(mutex);
    const auto job = job_id.rfind("job-", 0) == 0 ? jobs.find(job_id.substr(4)) : jobs.end();
    if (job == jobs.end()) return FakeResponse::json(error_record(404, "Job " + job_id + " not found").dump(), 404);
    const bool done = job->second.status_checks++ > 0;
    json record = job_record(job->first, job->second.file, done ? "completed" : "running");
    record["task_status"] = {{"status", done ? "SUCCESS" : "STARTED"}, {"info", nullptr}};
    return FakeResponse::json(record.dump());
  }

  FakeResponse result(const std::string& path) {
    std::lock_guard lock(mutex);
    const std::string prefix = "results/job-";
    const std::string id = path.rfind(prefix, 0) == 0 && path.ends_with(".json")
                               ? path.substr(prefix.size(), path.size() - prefix.size() - 5)
                               : "";
    const auto job = jobs.find(id);
    if (job == jobs.end() || job->second.status_checks < 2)
      return FakeResponse::json(error_record(404, "no result at " + path).dump(), 404);
    return FakeResponse::json(document_tree(paragraphs[job->second.file]).dump());
  }
};

DocumentAiFake::DocumentAiFake() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl_->server.route("POST", "/api/v2/documents", [impl](const FakeRequest& r) { return impl->upload(r); });
  impl_->server.fallback([impl](const FakeRequest& r) {
    if (r.method == "GET" && r.path.rfind(kJobs, 0) == 0) return impl->status(r.path.substr(kJobs.size()));
    if (r.method == "GET" && r.path.rfind(kFiles, 0) == 0) return impl->result(r.path.substr(kFiles.size()));
    return FakeResponse::json(error_record(404, "no route " + r.method + " " + r.path).dump(), 404);
  });
}

DocumentAiFake::~DocumentAiFake() = default;

std::string DocumentAiFake::base_url() const { return impl_->server.base_url(); }

void DocumentAiFake::paragraphs_for(const std::string& file_name, std::vector<std::string> paragraphs) {
  std::lock_guard lock(impl_->mutex);
  impl_->paragraphs[file_name] = std::move(paragraphs);
}

std::vector<std::string> DocumentAiFake::uploaded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploaded;
}

FakeHttpServer& DocumentAiFake::server() { return impl_->server; }

}  // namespace test_support
