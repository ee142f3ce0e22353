#pragma once
// All collections of one storage folder. Writers are serialised: each request is
// validated in full, logged durably, then applied, so a rejected batch changes
// nothing and an acknowledged one survives a crash. Readers share the state.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "collections.pb.h"
#include "points.pb.h"
#include "vector_server/collection.hpp"
#include "vector_server/idle_trim.hpp"
#include "vector_server/status.hpp"
#include "vector_server/task_pool.hpp"
#include "vector_server/wal.hpp"

namespace vector_server {

class Store {
 public:
  static constexpr std::size_t kQueryWorkers = 8;
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& storage_dir);
  ~Store();

  Result<> create_collection(const qdrant::CreateCollection& request);
  Result<> delete_collection(const std::string& name);
  // Only the collection's metadata can be changed (merged into what it has).
  Result<> update_collection(const qdrant::UpdateCollection& request);
  bool exists(const std::string& name) const;
  std::vector<std::string> list() const;
  Result<qdrant::CollectionInfo> info(const std::string& name) const;

  Result<> upsert(const qdrant::UpsertPoints& request);
  Result<> delete_points(const qdrant::DeletePoints& request);
  Result<> set_payload(const qdrant::SetPayloadPoints& request, bool overwrite);
  Result<> delete_payload(const qdrant::DeletePayloadPoints& request);
  Result<> create_index(const qdrant::CreateFieldIndexCollection& request);
  Result<> delete_index(const qdrant::DeleteFieldIndexCollection& request);

  // The points of these answers are already encoded: they sit in the unknown fields of
  // the answer (and of its groups), which serialise exactly as the point lists would.
  // The answers are meant to be sent on, not read here.
  Result<qdrant::QueryResponse> query(const qdrant::QueryPoints& request) const;
  Result<qdrant::QueryGroupsResponse> query_groups(const qdrant::QueryPointGroups& request) const;
  Result<qdrant::ScrollResponse> scroll(const qdrant::ScrollPoints& request) const;
  Result<qdrant::CountResponse> count(const qdrant::CountPoints& request) const;
  Result<qdrant::GetResponse> get(const qdrant::GetPoints& request) const;

 private:
  Store() = default;
  // Checks, logs and applies one write; `check` and `apply` see the state unlocked
  // for writing because only the holder of write_mu_ changes it.
  template <typename Msg, typename Check, typename Apply>
  Result<> write(RecordType type, const Msg& msg, Check&& check, Apply&& apply);
  void replay(RecordType type, std::string_view body);
  Result<> compact();
  Result<Collection*> find(const std::string& name) const;

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  std::unique_ptr<Wal> wal_;
  std::size_t obsolete_records_ = 0;

  mutable TaskPool pool_{kQueryWorkers};
  IdleTrim trim_{std::chrono::seconds(1)};
  std::mutex write_mu_;
  mutable std::shared_mutex state_mu_;
  std::map<std::string, std::unique_ptr<Collection>> collections_;
};

}  // namespace vector_server
