// Times one comparison as the folder-sync job makes it (folder profile, knowledge-base
// profile, difference) against hashing the same files with sha256sum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "test_support/config_env.hpp"
#include "test_support/pg_cluster.hpp"
#include "test_support/temp_dir.hpp"

using namespace pipeline_job::task::sync_folder;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;
constexpr int kFolders = 500;
constexpr int kRuns = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 500 folders (a root, 20 first-level folders, the rest below them), 20 files each.
void make_tree(const fs::path& root) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> size(1024, 64 * 1024);
  std::vector<fs::path> folders{root};
  for (int i = 1; i < kFolders; ++i)
    folders.push_back(i <= 20 ? root / ("d" + std::to_string(i)) : folders[1 + i % 20] / ("d" + std::to_string(i)));
  std::string bytes;
  for (int f = 0; f < kFiles; ++f) {
    const fs::path dir = folders[f % kFolders];
    fs::create_directories(dir);
    bytes.resize(static_cast<std::size_t>(size(rng)));
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(dir / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << bytes;
  }
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Rows mirroring the folder profile: a base per directory, a completed document per file.
std::string seed_sql(const Profile& p) {
  std::string sql =
      "INSERT INTO users (id, name) VALUES (7, 'owner'); "
      "INSERT INTO teams (id, name, created_by_user_id) VALUES (8, 'team', 7); ";
  std::int64_t next = 1;
  std::unordered_map<std::string, std::int64_t> id_of;
  std::vector<std::pair<std::string, std::string>> edges;  // (parent, child) directories
  std::vector<std::string> queue{*p.root_hash};
  id_of[*p.root_hash] = next++;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (const auto& c : p.hierarchy.at(queue[i])) {
      if (p.details.at(c).is_dir && !id_of.count(c)) {
        id_of[c] = next++;
        edges.emplace_back(queue[i], c);
        queue.push_back(c);
      }
    }
  }
  const std::int64_t root = id_of[*p.root_hash];
  std::string bases =
      "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash, is_folder, source_path, "
      "parent_id, root_id) VALUES ";
  const auto& r = p.details.at(*p.root_hash);
  bases += "(" + std::to_string(root) + ", 8, " + quote(r.name) + ", 7, " + quote(*p.root_hash) + ", true, " +
           quote(r.source_path) + ", NULL, NULL)";
  for (const auto& [parent, child] : edges) {
    const auto& d = p.details.at(child);
    bases += ", (" + std::to_string(id_of[child]) + ", 8, " + quote(d.name) + ", 7, " + quote(child) + ", true, " +
             quote(d.source_path) + ", " + std::to_string(id_of[parent]) + ", " + std::to_string(root) + ")";
  }
  sql += bases +
         "; INSERT INTO knowledge_documents (knowledge_base_id, title, source_type, doc_type, splitter_name, "
         "created_by_user_id, status, hash_md5, source_path) VALUES ";
  bool first = true;
  for (const auto& [dir, children] : p.hierarchy) {
    for (const auto& c : children) {
      const auto& f = p.details.at(c);
      if (f.is_dir) continue;
      sql += std::string(first ? "" : ", ") + "(" + std::to_string(id_of[dir]) + ", " + quote(f.name) +
             ", 'file_upload', 'pdf', 'token', 7, 'completed', " + quote(f.hash.value_or("")) + ", " +
             quote(f.source_path) + ")";
      first = false;
    }
  }
  return sql + "; ANALYZE;";
}

}  // namespace

int main() {
  test_support::fill_config_environment();
  conf::update_config([](conf::Config& c) {
    c.dunmarsh_file = ".dunmarsh";
    c.sync_lock_file = ".sync.lock";
  });
  test_support::TempDir tmp("folder-sync-bench");
  const fs::path root = tmp / "papers";
  make_tree(root);
  auto first = Profile::build_from_folder(7, 8, root.string());  // writes the markers
  if (!first) {
    std::fprintf(stderr, "folder profile failed: %s\n", first.error().c_str());
    return 1;
  }
  const std::string db_name = "folder_sync_bench";
  const std::string url = test_support::PgCluster::shared().create_database(db_name);
  auto db = seaorm_db::DatabaseConnection::open(url);
  if (!db || !migration::Migrator::up(*db)) {
    std::fprintf(stderr, "database set-up failed\n");
    return 1;
  }
  (void)test_support::PgCluster::shared().query_one(seed_sql(*first) + " SELECT 1", db_name);

  std::vector<double> ours, reference;
  std::size_t changes = 0;
  const std::string command = "find '" + root.string() + "' -type f -exec sha256sum {} + > /dev/null";
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto local = Profile::build_from_folder(7, 8, root.string());
    auto kb = Profile::build_from_knowledge_base(*db, 7, 8, local->root_hash);
    auto diff = local->diff(*kb);
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    changes = diff.added.size() + diff.removed.size() + diff.modified.size();
    t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    reference.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double a = kFiles / median(ours), b = kFiles / median(reference);
  std::printf("differences found: %zu (expected 0)\n", changes);
  std::printf("RESULT folder_sync files=%d files_per_s=%.0f sha256sum_files_per_s=%.0f ratio=%.2f\n", kFiles, a, b,
              a / b);
  return changes == 0 ? 0 : 1;
}
