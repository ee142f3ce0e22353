#include "pipeline_job/task/orphan_documents.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "pipeline_job/running_jobs.hpp"
#include "seaorm_db/entities/knowledge_documents.hpp"
#include "seaorm_db/query/knowledge/documents.hpp"
#include "tracing/tracing.hpp"

namespace pipeline_job::task::orphan_documents {
namespace {

constexpr const char* kTarget = "pipeline_job::task::orphan_documents";
namespace entities = seaorm_db::entities;
using entities::DocumentSource;
using entities::DocumentStatus;
using seaorm_db::query::knowledge::documents::DocumentsQuery;

// When this program was loaded: rows it has written since are its own requests' and
// jobs', never left over.
const std::chrono::system_clock::time_point kLoaded = std::chrono::system_clock::now();

// Said of a text whose job is gone, whether the program stopped before it was queued or
// the job queue lost it once queued.
constexpr const char* kJobLost =
    "The text's job was lost before it ran (the program or its job queue stopped); add the web page or text again.";

template <class P, class Id>
tl::expected<void, QueueError> add_live(const ApalisConn& queue, std::set<std::int64_t>& out, Id id_of) {
  auto live = queue.backend()->live_payloads(JobKind<P>::name);
  if (!live) return tl::unexpected(QueueError{live.error()});
  for (const auto& payload : *live)
    if (auto job = JobKind<P>::read(payload)) out.insert(id_of(*job));
  return {};
}

tl::expected<std::set<std::int64_t>, std::string> with_job(const ApalisConn* queue) {
  const auto running = running_jobs::running_documents();
  std::set<std::int64_t> out(running.begin(), running.end());
  if (!queue) return out;
  const auto identity = [](const auto& job) { return job.identity.knowledge_document_id; };
  tl::expected<void, QueueError> added = add_live<ParseDoc>(*queue, out, identity);
  if (added) added = add_live<ChunkDoc>(*queue, out, identity);
  if (added) added = add_live<TextChunk>(*queue, out, [](const TextChunk& job) { return job.doc_id; });
  if (!added) return tl::unexpected(added.error().display());
  return out;
}

std::optional<std::string> text_field(const seaorm_db::pg::Json& metadata, const char* key) {
  if (metadata.is_object() && metadata.contains(key) && metadata[key].is_string())
    return metadata[key].get<std::string>();
  return std::nullopt;
}

// The job that finishes `doc`, or none when what it needs was never stored.
std::optional<std::variant<ParseDoc, TextChunk>> job_for(const entities::knowledge_documents::Model& doc,
                                                          std::int64_t team_id) {
  if (doc.source_type == DocumentSource::ApiInput || doc.source_type == DocumentSource::WebScrape) {
    if (doc.source_type == DocumentSource::WebScrape || doc.content.value_or("").empty()) return std::nullopt;
    TextChunk job;
    job.kb_id = doc.knowledge_base_id;
    job.doc_id = doc.id;
    job.team_id = team_id;
    job.user_id = doc.created_by_user_id;
    job.text = chunk::text::TextSource{doc.title, *doc.content, text_field(doc.metadata, "description"), std::nullopt};
    job.chunk_splitter = chunk_splitter::chunk_splitter_type_from_name(doc.splitter_name)
                             .value_or(chunk_splitter::ChunkSplitterType::TokenChunker);
    return job;
  }
  return ParseDoc{Identity{doc.created_by_user_id, team_id, doc.knowledge_base_id, doc.id}, DocumentParseType::Create};
}

}  // namespace

tl::expected<std::set<std::int64_t>, std::string> without_job(const ApalisConn* queue,
                                                              const std::vector<std::int64_t>& ids) {
  auto named = with_job(queue);
  if (!named) return tl::unexpected(named.error());
  std::set<std::int64_t> out;
  for (const auto id : ids)
    if (!named->count(id)) out.insert(id);
  return out;
}

namespace {

// The contents being recorded, each with how many callers record it, whether another
// caller was answered with its document meanwhile, and whether its upload was refused.
struct Entry {
  int holders = 0;
  bool answered_elsewhere = false;
  bool withdrawn = false;
};

struct Recordings {
  std::mutex mutex;
  std::map<std::pair<std::int64_t, std::string>, Entry> contents;
  std::multiset<std::int64_t> queueing;  // documents, by id, whose job an upload is pushing
};

Recordings& recordings() {
  static Recordings r;
  return r;
}

}  // namespace

struct RecordingAccess {
  static std::shared_ptr<Recording> registered(std::int64_t knowledge_base_id, std::string hash) {
    return std::shared_ptr<Recording>(new Recording(Recording::Registered{}, knowledge_base_id, std::move(hash)));
  }
};

Recording::Recording(std::int64_t knowledge_base_id, std::string hash)
    : knowledge_base_id_(knowledge_base_id), hash_(std::move(hash)) {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  ++r.contents[{knowledge_base_id_, hash_}].holders;
}

Recording::Recording(Registered, std::int64_t knowledge_base_id, std::string hash)
    : knowledge_base_id_(knowledge_base_id), hash_(std::move(hash)) {}

Recording::~Recording() {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  auto it = r.contents.find({knowledge_base_id_, hash_});
  if (it != r.contents.end() && --it->second.holders <= 0) r.contents.erase(it);
}

bool Recording::withdraw() {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  auto& entry = r.contents[{knowledge_base_id_, hash_}];
  if (entry.answered_elsewhere) return false;
  entry.withdrawn = true;
  return true;
}

Queueing::Queueing(std::int64_t id) : id_(id) {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  r.queueing.insert(id_);
}

Queueing::~Queueing() {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  r.queueing.erase(r.queueing.find(id_));
}

namespace {

bool being_queued(std::int64_t id) {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  return r.queueing.count(id) > 0;
}

// The content registered as this caller's recording, or the verdict of a caller that
// meets another's.
std::variant<std::shared_ptr<Recording>, Verdict> register_content(std::int64_t knowledge_base_id,
                                                                   const std::string& hash) {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  auto [it, fresh] = r.contents.try_emplace({knowledge_base_id, hash});
  if (!fresh) {
    if (it->second.withdrawn) return Verdict{Verdict::Kind::Refused};
    it->second.answered_elsewhere = true;
    return Verdict{Verdict::Kind::Stands};
  }
  it->second.holders = 1;
  return RecordingAccess::registered(knowledge_base_id, hash);
}

// Whether a document of `status` is pending or processing with no job naming it.
tl::expected<bool, std::string> left_behind(const ApalisConn* queue, std::int64_t id, DocumentStatus status) {
  if (status != DocumentStatus::Pending && status != DocumentStatus::Processing) return false;
  auto without = without_job(queue, {id});
  if (!without) return tl::unexpected(without.error());
  return !without->empty();
}

}  // namespace

tl::expected<Verdict, std::string> take_again(const seaorm_db::DatabaseConnection& db, const ApalisConn* queue,
                                              std::int64_t knowledge_base_id, const std::string& hash, std::int64_t id,
                                              bool lost_points) {
  auto registered = register_content(knowledge_base_id, hash);
  if (auto* verdict = std::get_if<Verdict>(&registered)) return std::move(*verdict);
  // A caller that took it before has queued its job (or recorded its failure) before it
  // ended its recording, so the row and the queue now show what it did.
  auto status = DocumentsQuery::select_status_by_id(db, id);
  if (!status && status.error().is_not_found()) return Verdict{Verdict::Kind::Stands};
  if (!status) return tl::unexpected(status.error().display());
  switch (status->first) {
    case DocumentStatus::Failed: break;
    case DocumentStatus::Completed:
      if (!lost_points) return Verdict{Verdict::Kind::Stands};
      break;
    case DocumentStatus::Pending:
    case DocumentStatus::Processing: {
      auto behind = left_behind(queue, id, status->first);
      if (!behind) return tl::unexpected(behind.error());
      if (!*behind) return Verdict{Verdict::Kind::Stands};
      break;
    }
  }
  return Verdict{Verdict::Kind::Process, std::get<std::shared_ptr<Recording>>(std::move(registered))};
}

bool join(std::int64_t knowledge_base_id, const std::string& hash) {
  auto& r = recordings();
  std::lock_guard lock(r.mutex);
  auto it = r.contents.find({knowledge_base_id, hash});
  if (it == r.contents.end()) return true;
  if (it->second.withdrawn) return false;
  it->second.answered_elsewhere = true;
  return true;
}

std::chrono::system_clock::time_point program_loaded() { return kLoaded; }

namespace {

// Document `doc`, found left behind, taken to be given its job: its content registered as
// recorded (an upload that records it meanwhile is answered with it as it stands), or,
// with no digest, passed over while an upload pushes its job, then
// its row and the queue read again, since an upload that held the content when it was
// found has queued its job (or recorded its failure) by the time its recording ended.
// None when it is not this pass's to take.
tl::expected<std::optional<std::shared_ptr<Recording>>, std::string> take_left_behind(
    const seaorm_db::DatabaseConnection& db, const ApalisConn& queue,
    const entities::knowledge_documents::Model& doc) {
  std::shared_ptr<Recording> taken;
  if (doc.hash_md5) {
    auto registered = register_content(doc.knowledge_base_id, *doc.hash_md5);
    if (std::holds_alternative<Verdict>(registered)) return std::nullopt;
    taken = std::get<std::shared_ptr<Recording>>(std::move(registered));
  } else if (being_queued(doc.id)) {
    // Asked before the queue is read: a push that ends later is seen there.
    return std::nullopt;
  }
  auto status = DocumentsQuery::select_status_by_id(db, doc.id);
  if (!status && status.error().is_not_found()) return std::nullopt;
  if (!status) return tl::unexpected(status.error().display());
  auto behind = left_behind(&queue, doc.id, status->first);
  if (!behind) return tl::unexpected(behind.error());
  if (!*behind) return std::nullopt;
  return std::optional(std::move(taken));
}

}  // namespace

tl::expected<std::size_t, std::string> requeue(const seaorm_db::DatabaseConnection& db, const ApalisConn& queue,
                                               std::chrono::system_clock::time_point written_before,
                                               const std::set<std::int64_t>& busy) {
  const auto loaded_us =
      std::chrono::duration_cast<std::chrono::microseconds>(written_before.time_since_epoch()).count();
  seaorm_db::pg::Params p;
  const std::string condition = "status IN ('pending', 'processing') AND is_active AND updated_at < to_timestamp(" +
                                p.add(static_cast<std::int64_t>(loaded_us)) + "::bigint / 1000000.0)";
  auto left = entities::knowledge_documents::Ops::select(db, condition, p, "ORDER BY id");
  if (!left) return tl::unexpected(left.error().display());
  if (left->empty()) return 0;
  std::vector<std::int64_t> ids;
  for (const auto& doc : *left) ids.push_back(doc.id);
  auto orphans = without_job(&queue, ids);
  if (!orphans) return tl::unexpected(orphans.error());
  if (orphans->empty()) return 0;
  seaorm_db::pg::Params bases;
  bases.bind(ids);
  auto teams = db.query("SELECT id, team_id FROM knowledge_base WHERE id IN (SELECT knowledge_base_id FROM "
                        "knowledge_documents WHERE id = ANY($1::bigint[]))",
                        bases);
  if (!teams) return tl::unexpected(teams.error().display());
  std::map<std::int64_t, std::int64_t> team_of;
  for (int i = 0; i < teams->rows(); ++i) {
    auto kb = teams->row(i).get<std::int64_t>("id");
    auto team = teams->row(i).get<std::int64_t>("team_id");
    if (kb && team) team_of[*kb] = *team;
  }
  std::size_t queued = 0;
  for (const auto& doc : *left) {
    if (!orphans->count(doc.id) || !team_of.count(doc.knowledge_base_id) || busy.count(doc.id)) continue;
    auto taken = take_left_behind(db, queue, doc);
    if (!taken) return tl::unexpected(taken.error());
    if (!*taken) continue;
    auto job = job_for(doc, team_of.at(doc.knowledge_base_id));
    if (!job) {
      TRACE_WARN(kTarget, "Document {} was left without a job and without its text; marking it failed", doc.id);
      if (auto marked = DocumentsQuery::update_documents_by_id(db, doc.id, DocumentStatus::Failed, kJobLost,
                                                               seaorm_db::pg::Json::object());
          !marked)
        return tl::unexpected(marked.error().display());
      continue;
    }
    auto pushed = std::visit([&](const auto& j) { return queue.push_blocking(j); }, *job);
    if (!pushed) return tl::unexpected(pushed.error().display());
    TRACE_INFO(kTarget, "Document {} was left {} without a job; its {} job is queued again", doc.id,
               entities::diagnostic_name(doc.status), std::holds_alternative<ParseDoc>(*job) ? "parse" : "text");
    ++queued;
  }
  return queued;
}

}  // namespace pipeline_job::task::orphan_documents
