#pragma once
// The program's database for job tests: a fresh migrated database as the process's
// shared connection, one user, team and knowledge base, and documents made on demand.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "conf/config.hpp"
#include "migration/migrator.hpp"
#include "seaorm_db/connection.hpp"
#include "test_support/config_env.hpp"
#include "test_support/pg_cluster.hpp"
#include "utils/str.hpp"

namespace pipeline_job_test {

// A PDF of `pages` pages with bookmarks (or without any outline), written as `dir`/`name`.
inline std::filesystem::path make_pdf(const std::filesystem::path& dir, const std::string& name, int pages = 3,
                                      bool bookmarks = true) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path out = dir / name;
  const std::string command = "/usr/bin/python3 " + std::string(VELMORA_PIPELINE_TEST_DATA) +
                              "/make_bookmarked_pdf.py '" + out.string() + "' " + std::to_string(pages) +
                              (bookmarks ? "" : " --no-bookmarks");
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a PDF (python3-reportlab missing?)");
  return out;
}

class DocumentsWorld {
 public:
  // Call before anything reads the configuration; `settings` are set first.
  static DocumentsWorld& get() {
    static DocumentsWorld world;
    return world;
  }

  std::int64_t new_document(const std::string& doc_type, const std::string& tmp_path) {
    const std::int64_t id = next_id_++;
    run("INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
        "created_by_user_id, tmp_path, status) VALUES (" +
        std::to_string(id) + ", 70, 'doc', 'file_upload', '" + doc_type + "', 'token', 7, " + quote(tmp_path) +
        ", 'pending')");
    return id;
  }

  // A converted document as an upload or a sync records it: its title, its bytes'
  // digest and size, and where its source lies.
  std::int64_t new_converted_document(const std::string& doc_type, const std::string& tmp_path,
                                      const std::string& title, const std::string& bytes,
                                      const std::string& source_path) {
    const std::int64_t id = new_document(doc_type, tmp_path);
    run("UPDATE knowledge_documents SET title = " + quote(title) + ", hash_md5 = " + quote(utils::str::md5sum(bytes)) +
        ", file_size = " + std::to_string(bytes.size()) + ", source_path = " + quote(source_path) +
        " WHERE id = " + std::to_string(id));
    return id;
  }

  // A document as the parse job leaves it: `metadata` holds the parsed result.
  std::int64_t new_parsed_document(const std::string& title, const std::string& metadata_json,
                                   const std::string& purposes = "{knowledge_qa,note}") {
    const std::int64_t id = next_id_++;
    run("INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
        "created_by_user_id, status, purposes, metadata) VALUES (" +
        std::to_string(id) + ", 70, " + quote(title) + ", 'file_upload', 'pdf', 'token', 7, 'processing', " +
        quote(purposes) + ", " + quote(metadata_json) + "::jsonb)");
    return id;
  }

  // A text document as an upload leaves it before its chunk-text job runs.
  std::int64_t new_text_document(const std::string& purposes = "{knowledge_qa}") {
    const std::int64_t id = next_id_++;
    run("INSERT INTO knowledge_documents (id, knowledge_base_id, title, source_type, doc_type, splitter_name, "
        "created_by_user_id, status, purposes) VALUES (" +
        std::to_string(id) + ", 70, 'Processing...', 'api_input', 'text', 'token', 7, 'pending', " + quote(purposes) +
        ")");
    return id;
  }

  std::string one(const std::string& sql) const { return test_support::PgCluster::shared().query_one(sql, database_); }
  std::string status(std::int64_t id) const {
    return one("SELECT status::text || '|' || coalesce(status_message, '') FROM knowledge_documents WHERE id = " +
               std::to_string(id));
  }
  // The document's job has ended, one way or the other.
  bool settled(std::int64_t id) const {
    const auto s = status(id);
    return s.starts_with("completed") || s.starts_with("failed");
  }
  void run(const std::string& sql) const { (void)test_support::PgCluster::shared().query_one(sql, database_); }

 private:
  DocumentsWorld() {
    const std::string url = test_support::PgCluster::shared().create_database();
    database_ = url.substr(url.rfind('/') + 1);
    ::setenv("DATABASE_URL", url.c_str(), 1);
    ::setenv("FENDREL_RESP_METADATA_KEY", "fendrel", 0);
    ::setenv("PIPELINE_JOB_NUM", "2", 0);
    test_support::fill_config_environment();
    migration::install();
    (void)seaorm_db::get_db();
    run("INSERT INTO users (id, name) VALUES (7, 'owner'); "
        "INSERT INTO teams (id, name, created_by_user_id) VALUES (8, 'team', 7); "
        "INSERT INTO knowledge_base (id, team_id, name, created_by_user_id, hash) VALUES (70, 8, 'kb', 7, 'h70')");
  }
  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  std::string database_;
  std::int64_t next_id_ = 1000;
};

}  // namespace pipeline_job_test
