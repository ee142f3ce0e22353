/*
 * Keeps named collections in memory behind a gRPC-style request API and makes changes durable
 * through a write-ahead log. Each change goes through write(), which checks it, logs it, applies
 * it and then syncs the log, with write_mu_ taken before state_mu_. Reads take state_mu_ shared
 * for their whole run, so they see a collection between two changes, never halfway through one. On
 * start, open() locks the folder and feeds the logged records back through the same public write
 * methods while wal_ is still null, so nothing is logged twice. If that replay met records that
 * later ones made superfluous, compact() rewrites the log from the resulting state.
 */
#include "vector_server/store.hpp"

#include "vector_server/request_fields.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <unordered_map>

#include <google/protobuf/unknown_field_set.h>
#include <spdlog/spdlog.h>

namespace vector_server {

namespace {

// Points per upsert record when compact() rewrites the log.
constexpr std::size_t kCompactBatch = 256;
// Caps for query_groups(). A larger request is cut down to them without an error. They also keep
// the first candidate count, groups * size * 4, at 400 million or less, so the product cannot
// overflow a 64-bit size.
constexpr std::size_t kMaxGroups = 100000;
constexpr std::size_t kMaxGroupSize = 1000;

tl::unexpected<Failure> missing_collection(const std::string& name) {
  return not_found("Not found: Collection `" + name + "` doesn't exist!");
}

// Builds the root of a query from request fields. The node keeps pointers to the arguments, so the
// request must outlive it. The has_ flags are needed because a protobuf getter returns a default
// instance for an absent message: without them, a missing filter could not be told from an empty
// one. The limit is left for the caller to set.
QueryNode top_node(const google::protobuf::RepeatedPtrField<qdrant::PrefetchQuery>& prefetch, bool has_query,
                   const qdrant::Query& query, bool has_using, const std::string& using_name, bool has_filter,
                   const qdrant::Filter& filter, bool has_params, const qdrant::SearchParams& params,
                   bool has_threshold, float threshold) {
  QueryNode n;
  n.prefetch = &prefetch;
  n.query = has_query ? &query : nullptr;
  n.using_name = has_using ? using_name : std::string();
  n.filter = has_filter ? &filter : nullptr;
  n.params = has_params ? &params : nullptr;
  if (has_threshold) n.score_threshold = threshold;
  return n;
}

// Adds an encoded message to `message`'s repeated message field `field`. It goes in as
// an unknown field, which is serialised as it stands: on the wire it is an entry of
// that field like any other.
void add_encoded(google::protobuf::Message& message, int field, std::string encoded) {
  *message.GetReflection()->MutableUnknownFields(&message)->AddLengthDelimited(field) = std::move(encoded);
}

// A result limit: at least 1, and within the collection's strict mode.
Result<> check_limit(const Collection& c, std::uint64_t limit, std::string_view field) {
  if (limit == 0) return invalid("Bad request: `" + std::string(field) + "` must be at least 1");
  return c.strict_mode().check_limit(limit, field);
}

// Uses the steady clock, so a change of the system time cannot make a duration negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Opens or creates the store in `storage_dir`. The order matters: the folder must exist before its
// lock file, the lock must be held before the log is read, and replay must end before wal_ is set.
// On an early return the unique_ptr destroys the half-built store, whose destructor closes the
// lock file.
Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& storage_dir) {
  std::error_code ec;
  std::filesystem::create_directories(storage_dir, ec);
  if (ec)
    return tl::unexpected(Failure{grpc::StatusCode::INTERNAL, "cannot create the storage folder: " + ec.message()});
  std::unique_ptr<Store> store(new Store());
  store->dir_ = storage_dir;
  auto lock_path = storage_dir / ".lock";
  // The exclusive claim is the flock, not the file: a .lock left behind by a stopped process does
  // not block the next start, since the kernel drops the lock with its last descriptor. O_CLOEXEC
  // keeps programs started by exec from inheriting the descriptor and holding the lock on.
  store->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (store->lock_fd_ < 0 || ::flock(store->lock_fd_, LOCK_EX | LOCK_NB) != 0)
    return tl::unexpected(
        Failure{grpc::StatusCode::FAILED_PRECONDITION, "the storage folder is in use by another server"});

  auto start = std::chrono::steady_clock::now();
  Store* raw = store.get();
  // replay() runs inside this call, when wal_ is still null. That is what makes write() apply the
  // records without logging or syncing them again.
  auto wal = Wal::open(storage_dir / "wal.log", [raw](RecordType t, std::string_view body) { raw->replay(t, body); });
  if (!wal) return tl::unexpected(wal.error());
  store->wal_ = std::move(*wal);
  spdlog::info("storage: {} collections restored in {:.2f} s", store->collections_.size(), seconds_since(start));
  // One obsolete record is enough to trigger a rewrite. It happens here, before the store is
  // handed out, so no request can run beside it.
  if (store->obsolete_records_ > 0) {
    if (auto r = store->compact(); !r) return tl::unexpected(r.error());
  }
  return store;
}

Store::~Store() {
  // Closing the descriptor releases the flock and lets another server open the folder. The check
  // covers a store whose lock file could not be opened.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The common path of all changes. `check` may refuse the request and must leave the collections as
// they are; `apply` cannot fail, since by then the record is in the log. Both run under one hold
// of write_mu_, so what `check` found is still true in `apply`, and records stand in the log in
// the order they were applied. Replay depends on that order.
template <typename Msg, typename Check, typename Apply>
Result<> Store::write(RecordType type, const Msg& msg, Check&& check, Apply&& apply) {
  // What the log returned for this record, kept so that sync() can be asked for it after the write
  // lock is released.
  std::uint64_t logged = 0;
  // Encoded before this request's turn to write: for a batch of a thousand points
  // (2 MB) that was about a quarter of the time one writer held the others back.
  Result<std::string> record = wal_ ? Wal::encode(type, msg) : Result<std::string>();
  {
    std::lock_guard lock(write_mu_);
    // Runs before logging, so a refused request leaves no record. It may read collections_ without
    // state_mu_, because only a holder of write_mu_ changes them.
    if (auto r = check(); !r) return r;
    if (wal_) {
      // An encoding error is reported only now, so a request that also fails its check gets the
      // check's error.
      if (!record) return tl::unexpected(record.error());
      auto end = wal_->write(*record);
      if (!end) return tl::unexpected(end.error());
      logged = *end;
    }
    // Readers are shut out only while the change is applied, not while it is checked or written to
    // the log.
    std::unique_lock state(state_mu_);
    apply();
  }
  trim_.touch();
  // Acknowledged only once on disk. The sync runs outside the write lock, so requests
  // that arrive meanwhile are logged and then share the next sync (group commit);
  // readers may see a change a moment before it is acknowledged.
  if (wal_) return wal_->sync(logged);
  // Reached only without a log, that is, during replay.
  return {};
}

// Takes no lock itself. Callers hold write_mu_ or a shared state_mu_, except replay(), which runs
// before the store is shared. The pointer belongs to collections_ and must not be used after that
// lock is released, as delete_collection() may then destroy its target. A malformed name gets the
// name check's error, not "not found".
Result<Collection*> Store::find(const std::string& name) const {
  if (auto r = check_collection_name(name); !r) return tl::unexpected(r.error());
  auto it = collections_.find(name);
  if (it == collections_.end()) return missing_collection(name);
  return it->second.get();
}

// ---- writes --------------------------------------------------------------------

Result<> Store::create_collection(const qdrant::CreateCollection& request) {
  // Filled by the check and moved into the map by the apply step. The costly and fallible
  // construction is thus over before readers are shut out, and an invalid definition is refused
  // before it is logged.
  std::unique_ptr<Collection> built;
  return write(
      RecordType::create_collection, request,
      [&]() -> Result<> {
        if (collections_.count(request.collection_name()))
          return tl::unexpected(Failure{grpc::StatusCode::ALREADY_EXISTS,
                                        "Wrong input: Collection `" + request.collection_name() + "` already exists!"});
        auto c = Collection::create(request);
        if (!c) return tl::unexpected(c.error());
        built = std::move(*c);
        return {};
      },
      [&] { collections_[request.collection_name()] = std::move(built); });
}

Result<> Store::delete_collection(const std::string& name) {
  qdrant::DeleteCollection request;
  request.set_collection_name(name);
  // Declared outside the callbacks so that the collection outlives both locks.
  std::unique_ptr<Collection> doomed;
  auto r = write(
      RecordType::delete_collection, request,
      [&]() -> Result<> {
        // Also protects the apply step, where operator[] would insert a null entry for an unknown
        // name.
        if (!collections_.count(name)) return missing_collection(name);
        return {};
      },
      [&] {
        doomed = std::move(collections_[name]);
        collections_.erase(name);
      });
  return r;  // `doomed` stops its indexing threads outside the state lock
}

Result<> Store::update_collection(const qdrant::UpdateCollection& request) {
  // Set by the check and used by the apply step. The pointer stays good between them because
  // deleting a collection needs the write_mu_ that this request holds. The other changes to an
  // existing collection below work the same way.
  Collection* c = nullptr;
  return write(
      RecordType::update_collection, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        // The accepted fields are listed here; a new one needs an entry in this list as well as
        // code in the apply step.
        return only_fields(request, {"collection_name", "metadata", "timeout"});
      },
      [&] { c->merge_metadata(request.metadata()); });
}

Result<> Store::upsert(const qdrant::UpsertPoints& request) {
  Collection* c = nullptr;
  return write(
      RecordType::upsert, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        if (request.has_update_filter()) return unsupported("update_filter");
        if (!qdrant::UpdateMode_IsValid(request.update_mode())) return invalid("Bad request: unknown `update_mode`");
        // Has to find whatever is wrong with the points now: the upsert in the apply step has no
        // way to report an error.
        return c->check_points(request.points());
      },
      [&] { c->upsert(request.points(), request.update_mode()); });
}

// The log holds the selector as it was sent, not the points it matched. Replay selects again,
// which gives the same points because the records before it have already rebuilt the same state.
Result<> Store::delete_points(const qdrant::DeletePoints& request) {
  Collection* c = nullptr;
  return write(
      RecordType::delete_points, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        return c->check_selector(request.points());
      },
      [&] { c->remove(c->select(request.points())); });
}

// Whether to overwrite is not part of the message. It is stored in the record type, from which
// replay() reads it back, so the two types must stay distinct.
Result<> Store::set_payload(const qdrant::SetPayloadPoints& request, bool overwrite) {
  Collection* c = nullptr;
  return write(
      overwrite ? RecordType::overwrite_payload : RecordType::set_payload, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        if (request.has_key()) return unsupported("key", "payload is set at the top level");
        if (!request.has_points_selector()) return invalid("Set payload needs a points selector");
        return c->check_selector(request.points_selector());
      },
      [&] { c->set_payload(c->select(request.points_selector()), request.payload(), overwrite); });
}

Result<> Store::delete_payload(const qdrant::DeletePayloadPoints& request) {
  Collection* c = nullptr;
  return write(
      RecordType::delete_payload, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        // The selector is required, so leaving it out is an error and not a way to address the
        // whole collection.
        if (!request.has_points_selector()) return invalid("Delete payload needs a points selector");
        return c->check_selector(request.points_selector());
      },
      [&] {
        std::vector<std::string> keys(request.keys().begin(), request.keys().end());
        c->delete_payload_keys(c->select(request.points_selector()), keys);
      });
}

Result<> Store::create_index(const qdrant::CreateFieldIndexCollection& request) {
  Collection* c = nullptr;
  return write(
      RecordType::create_index, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        // Looks at the request alone; the lookup above only makes sure that the collection exists.
        return Collection::check_index(request);
      },
      [&] { c->create_index(request); });
}

Result<> Store::delete_index(const qdrant::DeleteFieldIndexCollection& request) {
  Collection* c = nullptr;
  return write(
      RecordType::drop_index, request,
      [&]() -> Result<> {
        auto found = find(request.collection_name());
        if (!found) return tl::unexpected(found.error());
        c = *found;
        // Whether the field has an index is not checked here, so the request is logged and applied
        // either way.
        return {};
      },
      [&] { c->drop_index(request.field_name()); });
}

// ---- replay and compaction -----------------------------------------------------

void Store::replay(RecordType type, std::string_view body) {
  auto parse = [&](google::protobuf::Message& m) {
    return m.ParseFromArray(body.data(), static_cast<int>(body.size()));
  };
  Result<> r;
  // True for records whose effect compact() folds into the collection definition, the indexes and
  // the points. The cases that a compacted log itself consists of set it to false; otherwise every
  // start would compact again.
  bool obsolete = true;
  switch (type) {
    case RecordType::create_collection: {
      qdrant::CreateCollection m;
      if (parse(m)) r = create_collection(m);
      // Logged before this server checked a collection's settings: it keeps the vectors
      // it had, and its points with them.
      if (!r && r.error().code == grpc::StatusCode::INVALID_ARGUMENT) {
        spdlog::warn("storage: collection {} is restored without the settings it asked for: {}", m.collection_name(),
                     r.error().message);
        // Only INVALID_ARGUMENT leads here. Any other refusal, such as a name already in use, is
        // just reported at the end.
        r = create_collection(without_settings(m));
      }
      obsolete = false;
      break;
    }
    case RecordType::delete_collection: {
      qdrant::DeleteCollection m;
      if (parse(m)) r = delete_collection(m.collection_name());
      break;
    }
    case RecordType::update_collection: {
      qdrant::UpdateCollection m;
      if (parse(m)) r = update_collection(m);
      break;
    }
    case RecordType::create_index: {
      qdrant::CreateFieldIndexCollection m;
      if (parse(m)) r = create_index(m);
      obsolete = false;
      break;
    }
    case RecordType::drop_index: {
      qdrant::DeleteFieldIndexCollection m;
      if (parse(m)) r = delete_index(m);
      break;
    }
    case RecordType::upsert: {
      qdrant::UpsertPoints m;
      if (parse(m)) {
        // Counts the points this batch touches that are already stored: with 3 points of which 2
        // exist, obsolete_records_ grows by 2. This must come before the upsert, after which the
        // new points would be found too.
        auto c = find(m.collection_name());
        if (c)
          for (const auto& p : m.points())
            if (auto k = to_key(p.id()); k && (*c)->ids().find(*k)) ++obsolete_records_;
        r = upsert(m);
      }
      obsolete = false;
      break;
    }
    case RecordType::delete_points: {
      qdrant::DeletePoints m;
      if (parse(m)) r = delete_points(m);
      break;
    }
    case RecordType::set_payload:
    case RecordType::overwrite_payload: {
      qdrant::SetPayloadPoints m;
      // Recovers the overwrite flag from the record type.
      if (parse(m)) r = set_payload(m, type == RecordType::overwrite_payload);
      break;
    }
    case RecordType::delete_payload: {
      qdrant::DeletePayloadPoints m;
      if (parse(m)) r = delete_payload(m);
      break;
    }
    // Returns before the counting below, so unknown records alone never cause a compaction.
    default: spdlog::warn("storage: skipping a log record of unknown type {}", static_cast<int>(type)); return;
  }
  if (obsolete) ++obsolete_records_;
  if (!r) spdlog::warn("storage: a logged request no longer applies: {}", r.error().message);
}

// Rewrites the log as the shortest history that leads to the current state. It takes no lock, so
// it needs the store to itself, as it has in open(). Metadata and payload changes get no records
// of their own: definition() and export_points() have to carry their effect.
Result<> Store::compact() {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<RecordType, std::string>> records;
  for (const auto& [name, c] : collections_) {
    // Comes first for each collection, because replaying an index or a point looks the collection
    // up by name.
    records.emplace_back(RecordType::create_collection, c->definition().SerializeAsString());
    for (const auto& idx : c->export_indexes()) records.emplace_back(RecordType::create_index, idx.SerializeAsString());
    auto points = c->export_points();
    // Splits the points into records of at most kCompactBatch: 600 points give batches of 256, 256
    // and 88. A collection without points gets no upsert record.
    for (std::size_t i = 0; i < points.size(); i += kCompactBatch) {
      qdrant::UpsertPoints batch;
      batch.set_collection_name(name);
      for (std::size_t j = i; j < points.size() && j < i + kCompactBatch; ++j)
        *batch.add_points() = std::move(points[j]);
      records.emplace_back(RecordType::upsert, batch.SerializeAsString());
    }
  }
  auto before = wal_->size();
  if (auto r = wal_->rewrite(records); !r) return r;
  spdlog::info("storage: log compacted from {} to {} bytes in {:.2f} s", before, wal_->size(), seconds_since(start));
  // Cleared only once the rewrite has succeeded.
  obsolete_records_ = 0;
  return {};
}

// ---- reads ---------------------------------------------------------------------

bool Store::exists(const std::string& name) const {
  std::shared_lock lock(state_mu_);
  // Does not check the name's form: a malformed name is simply absent.
  return collections_.count(name) > 0;
}

std::vector<std::string> Store::list() const {
  std::shared_lock lock(state_mu_);
  std::vector<std::string> out;
  for (const auto& [name, c] : collections_) out.push_back(name);
  return out;
}

Result<qdrant::CollectionInfo> Store::info(const std::string& name) const {
  std::shared_lock lock(state_mu_);
  auto c = find(name);
  if (!c) return tl::unexpected(c.error());
  return (*c)->info();
}

// Runs the query for the first limit + offset results and returns those from `offset` on. The
// shared lock is held to the end, as `c` and the slots in the results are valid only while no
// change is applied.
Result<qdrant::QueryResponse> Store::query(const qdrant::QueryPoints& request) const {
  // Taken before the lock, so the reported time includes waiting for a change to finish.
  auto start = std::chrono::steady_clock::now();
  std::shared_lock lock(state_mu_);
  auto found = find(request.collection_name());
  if (!found) return tl::unexpected(found.error());
  if (auto r = check_payload_selector(request.with_payload()); !r) return tl::unexpected(r.error());
  const Collection& c = **found;
  QueryNode node = top_node(request.prefetch(), request.has_query(), request.query(), request.has_using_(),
                            request.using_(), request.has_filter(), request.filter(), request.has_params(),
                            request.params(), request.has_score_threshold(), request.score_threshold());
  const std::uint64_t limit = request.has_limit() ? request.limit() : 10;
  if (auto r = check_limit(c, limit, "limit"); !r) return tl::unexpected(r.error());
  // The skipped results must be searched for as well: limit 10 with offset 20 runs the query for
  // 30 and returns numbers 20 to 29. The limit check above applies to the 10 alone.
  const std::uint64_t offset = request.has_offset() ? request.offset() : 0;
  // Saturates: a huge offset asks for everything, never for a wrapped-around few.
  node.limit = limit > SIZE_MAX - offset ? SIZE_MAX : static_cast<std::size_t>(limit + offset);
  if (auto r = c.check_query(node); !r) return tl::unexpected(r.error());
  // The request's own filter travels in the node, so the mask is made without one.
  auto results = c.run(node, c.mask(nullptr), &pool_);
  bool ascending = c.score_ascending(node);
  qdrant::QueryResponse response;
  // An offset beyond the last result gives an empty answer, not an error.
  for (std::size_t i = offset; i < results.size(); ++i) {
    Scored s = results[i];
    // For such a query the score is negated on its way out, so -0.25 is returned as 0.25. The
    // order of the results stays as it is.
    if (ascending) s.score = -s.score;
    add_encoded(response, qdrant::QueryResponse::kResultFieldNumber,
                c.encoded_scored_point(s, request.has_with_payload() ? &request.with_payload() : nullptr,
                                       request.has_with_vectors() ? &request.with_vectors() : nullptr));
  }
  response.set_time(seconds_since(start));
  return response;
}

// Groups the results of an ordinary query by a payload field. How many results are needed to fill
// the groups is not known beforehand, so it runs the query with a growing limit and regroups from
// scratch each time, until the groups are full or there is nothing more to find.
Result<qdrant::QueryGroupsResponse> Store::query_groups(const qdrant::QueryPointGroups& request) const {
  auto start = std::chrono::steady_clock::now();
  std::shared_lock lock(state_mu_);
  auto found = find(request.collection_name());
  if (!found) return tl::unexpected(found.error());
  if (auto r = check_payload_selector(request.with_payload()); !r) return tl::unexpected(r.error());
  const Collection& c = **found;
  if (request.group_by().empty()) return invalid("Grouping needs a group_by field");
  if (!parse_path(request.group_by()))
    return invalid("Bad request: `group_by` `" + request.group_by() + "` is not a payload key");
  QueryNode node = top_node(request.prefetch(), request.has_query(), request.query(), request.has_using_(),
                            request.using_(), request.has_filter(), request.filter(), request.has_params(),
                            request.params(), request.has_score_threshold(), request.score_threshold());
  std::size_t groups_wanted = request.has_limit() ? request.limit() : 10;
  std::size_t group_size = request.has_group_size() ? request.group_size() : 3;
  if (auto r = check_limit(c, groups_wanted, "limit"); !r) return tl::unexpected(r.error());
  if (group_size == 0) return invalid("Bad request: `group_size` must be at least 1");
  if (auto r = c.check_query(node); !r) return tl::unexpected(r.error());
  const bool ascending = c.score_ascending(node);
  SlotSet all = c.mask(nullptr);

  struct Group {
    qdrant::GroupId id;
    std::vector<Scored> hits;
  };
  std::vector<Group> groups;
  // Bounded so that the widening below always ends.
  groups_wanted = std::min<std::size_t>(groups_wanted, kMaxGroups);
  group_size = std::min<std::size_t>(group_size, kMaxGroupSize);
  // At least 1, so that an empty collection still gives a nonzero candidate count.
  const std::size_t live = std::max<std::size_t>(c.live_points(), 1);
  // Starts with four times the results needed, at least 64 and at most all live points. The
  // defaults of 10 groups of 3 give 120.
  std::size_t candidates = std::min(std::max<std::size_t>(groups_wanted * group_size * 4, 64), live);
  for (;;) {
    node.limit = candidates;
    auto results = c.run(node, all, &pool_);
    // Each round's results include the better candidates again, so groups kept from the round
    // before would receive the same hits twice.
    groups.clear();
    std::unordered_map<std::string, std::size_t> where;
    for (const auto& s : results) {
      // Held in a local because payload_values() hands out pointers, which are used throughout the
      // loop below.
      const Payload payload = c.payload(s.slot);
      // A point with several values for the field can join several groups.
      for (const auto* v : payload_values(payload, request.group_by())) {
        std::string key;
        qdrant::GroupId gid;
        if (v->has_integer_value()) {
          key = std::to_string(v->integer_value());
          // The prefix keeps integers and strings apart: 7 becomes "i7" and "7" becomes "s7", so
          // they form two groups.
          key.insert(key.begin(), 'i');
          gid.set_integer_value(v->integer_value());
        } else if (v->has_string_value()) {
          key = v->string_value();
          key.insert(key.begin(), 's');
          gid.set_string_value(v->string_value());
        } else {
          // Only integers and strings can name a group; other values are passed over.
          continue;
        }
        auto it = where.find(key);
        if (it == where.end()) {
          // With enough groups open, a new value is ignored, but the loop goes on because later
          // hits may still fill the existing groups.
          if (groups.size() >= groups_wanted) continue;
          it = where.emplace(key, groups.size()).first;
          groups.push_back({gid, {}});
        }
        auto& g = groups[it->second];
        if (g.hits.size() < group_size) g.hits.push_back(s);
      }
    }
    // Fewer results than asked for, or a limit that already covers all live points, means that a
    // wider query would bring nothing new.
    bool exhausted = results.size() < candidates || candidates >= live;
    bool full = groups.size() >= groups_wanted &&
                std::all_of(groups.begin(), groups.end(), [&](auto& g) { return g.hits.size() >= group_size; });
    if (full || exhausted) break;
    // Grows fourfold up to the live points. With 1000 of them the default goes 120, 480, 1000 and
    // then stops as exhausted, even if some groups are short.
    candidates = std::min(candidates * 4, live);
  }

  qdrant::QueryGroupsResponse response;
  auto* out = response.mutable_result();
  for (auto& g : groups) {
    auto* pg = out->add_groups();
    *pg->mutable_id() = g.id;
    for (auto s : g.hits) {
      if (ascending) s.score = -s.score;
      add_encoded(*pg, qdrant::PointGroup::kHitsFieldNumber,
                  c.encoded_scored_point(s, &request.with_payload(),
                                         request.has_with_vectors() ? &request.with_vectors() : nullptr));
    }
  }
  response.set_time(seconds_since(start));
  return response;
}

// Lists points in id order, one page at a time, keeping no state between calls: the offset in the
// request is all that continues a listing.
Result<qdrant::ScrollResponse> Store::scroll(const qdrant::ScrollPoints& request) const {
  auto start = std::chrono::steady_clock::now();
  std::shared_lock lock(state_mu_);
  auto found = find(request.collection_name());
  if (!found) return tl::unexpected(found.error());
  if (auto r = check_payload_selector(request.with_payload()); !r) return tl::unexpected(r.error());
  const Collection& c = **found;
  if (request.has_filter())
    if (auto e = validate_filter(request.filter())) return invalid("Bad filter: " + *e);
  if (request.has_order_by()) return unsupported("order_by", "a scroll lists points by id");
  std::optional<PointKey> from;
  if (request.has_offset()) {
    from = to_key(request.offset());
    if (!from) return invalid("Malformed point id in scroll offset");
  }
  std::size_t limit = request.has_limit() ? request.limit() : 10;
  if (auto r = check_limit(c, limit, "limit"); !r) return tl::unexpected(r.error());
  SlotSet allowed = c.mask(request.has_filter() ? &request.filter() : nullptr);
  // A scroll returns the payload unless told otherwise, so a selector that is absent or has no
  // option set is replaced by this one. It must live as long as the walk below, which uses it
  // through a pointer.
  qdrant::WithPayloadSelector default_payload;
  default_payload.set_enable(true);
  const qdrant::WithPayloadSelector* payload =
      request.with_payload().selector_options_case() == qdrant::WithPayloadSelector::SELECTOR_OPTIONS_NOT_SET
          ? &default_payload
          : &request.with_payload();
  qdrant::ScrollResponse response;
  // The callback returns true to go on and false to stop.
  c.ids().walk_in_order(from ? &*from : nullptr, [&](std::uint32_t slot) {
    if (!allowed.test(slot)) return true;
    // Tested before adding, so it takes one more matching point to set the next offset. With limit
    // 2 and matches 1, 4 and 9, the page holds 1 and 4 and the offset is 9; without the 9 no
    // offset is set, which marks the last page. As the offset names a point not yet returned, the
    // walk has to include the point it starts from.
    if (static_cast<std::size_t>(response.result_size()) >= limit) {
      *response.mutable_next_page_offset() = to_point_id(c.key(slot));
      return false;
    }
    *response.add_result() =
        c.retrieved_point(slot, payload, request.has_with_vectors() ? &request.with_vectors() : nullptr);
    return true;
  });
  response.set_time(seconds_since(start));
  return response;
}

Result<qdrant::CountResponse> Store::count(const qdrant::CountPoints& request) const {
  auto start = std::chrono::steady_clock::now();
  std::shared_lock lock(state_mu_);
  auto found = find(request.collection_name());
  if (!found) return tl::unexpected(found.error());
  if (request.has_filter())
    if (auto e = validate_filter(request.filter())) return invalid("Bad filter: " + *e);
  qdrant::CountResponse response;
  // Counts the bits of the filter's mask, without building any points.
  response.mutable_result()->set_count((*found)->mask(request.has_filter() ? &request.filter() : nullptr).count());
  response.set_time(seconds_since(start));
  return response;
}

// Returns the points in the order of the requested ids, repeating a point whose id is repeated.
Result<qdrant::GetResponse> Store::get(const qdrant::GetPoints& request) const {
  auto start = std::chrono::steady_clock::now();
  std::shared_lock lock(state_mu_);
  auto found = find(request.collection_name());
  if (!found) return tl::unexpected(found.error());
  if (auto r = check_payload_selector(request.with_payload()); !r) return tl::unexpected(r.error());
  const Collection& c = **found;
  qdrant::GetResponse response;
  for (const auto& id : request.ids()) {
    auto key = to_key(id);
    // One malformed id fails the whole request, while an id that is well formed but not stored is
    // left out below. The answer can therefore be shorter than the list of ids.
    if (!key) return invalid("Malformed point id: expected an unsigned integer or a UUID");
    auto slot = c.ids().find(*key);
    if (!slot) continue;
    *response.add_result() = c.retrieved_point(*slot, request.has_with_payload() ? &request.with_payload() : nullptr,
                                               request.has_with_vectors() ? &request.with_vectors() : nullptr);
  }
  response.set_time(seconds_since(start));
  return response;
}

}  // namespace vector_server
