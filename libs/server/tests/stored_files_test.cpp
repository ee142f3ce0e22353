// What uploads stored in the data folder goes with what it belongs to, against a real
// database, the real vector server and real LibreOffice: a document's files (its upload
// and its converted copy) with the document, the rest with their knowledge base, and a
// user's with the user; the files of other documents stay.
#include <filesystem>
#include <fstream>
#include <set>

#include "api_world.hpp"
#include "test_support/temp_dir.hpp"
#include "utils/str.hpp"

namespace api_test {
namespace {

namespace fs = std::filesystem;
// It separates the parts of the multipart body and is announced in the request's content type, so
// both must use this same text, and it must not occur inside an uploaded file's bytes.
const std::string kBoundary = "stored-files-boundary";

// The tests share one data folder and one server set-up, so each makes its own member and looks
// below that user's id. This keeps uploads left by one test out of another's listing.
class StoredFiles : public ApiWorld {
 protected:
  static void SetUpTestSuite() {
    ApiWorld::SetUpTestSuite();
    files_ = new test_support::TempDir("stored-files");
    // Uploads made after this land in the temporary folder, below "files", which is where stored()
    // looks for them.
    conf::update_config([](conf::Config& c) { c.local_file_dir = files_->path().string(); });
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
    ApiWorld::TearDownTestSuite();
  }

  // The document's id.
  static std::string add_file(const std::string& key, std::int64_t team, std::int64_t kb, const std::string& name,
                              const std::string& bytes) {
    // With these nested braces the purpose becomes a list of one string and the upload type an
    // object. The tags need json::array() to be sent as an empty list.
    const json params = {{"team_id", std::to_string(team)},
                         {"knowledge_base_id", std::to_string(kb)},
                         {"document_purpose", {"knowledge_qa"}},
                         {"tags", json::array()},
                         {"upload_type", {{"type", "file"}}}};
    // In the body a boundary line is the boundary with two dashes before it, and the last has two
    // more after it. The empty line (\r\n\r\n) ends a part's headers, and the \r\n before the next
    // boundary belongs to the separator, so the stored bytes, and with them their md5, equal the
    // given ones.
    const std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"params\"\r\n\r\n" +
                             params.dump() + "\r\n--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" +
                             bytes + "\r\n--" + kBoundary + "--\r\n";
    auto r = call(http::verb::post, "/knowledge_documents/upload", key, body,
                  "multipart/form-data; boundary=" + kBoundary);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // A failed upload gives an empty id, which callers check before going on.
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.status == 200u ? r.j()["data"]["id"].get<std::string>() : "";
  }
  // Every file and folder below the user's upload folder, relative to it.
  static std::set<std::string> stored(std::int64_t user) {
    const fs::path root = files_->path() / "files" / std::to_string(user);
    std::set<std::string> out;
    // A missing root sets the error code instead of throwing, so the result is an empty set, the
    // same as for a folder with nothing in it. user_folder_exists() tells the two apart.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec))
      out.insert(fs::relative(it->path(), root).string());
    return out;
  }
  static bool user_folder_exists(std::int64_t user) {
    return fs::exists(files_->path() / "files" / std::to_string(user));
  }

  static inline test_support::TempDir* files_ = nullptr;
};

TEST_F(StoredFiles, ADocumentsFilesGoWithItAndTheRestWithItsKnowledgeBase) {
  auto [user, key] = member("file-keeper");
  const std::int64_t team = default_team(user);
  const std::int64_t kb = add_base(team, user);
  const std::int64_t other_kb = add_base(team, user);
  // The same bytes and name go into both knowledge bases. Their folders are named by the md5 of
  // the content, so the two copies differ in their path just by the knowledge base id.
  const std::string paper = "%PDF-1.4 a paper kept";
  const std::string table = "Jahr,Umsatz\n2023,143\n";
  ASSERT_FALSE(add_file(key, team, kb, "paper.pdf", paper).empty());
  const std::string table_id = add_file(key, team, kb, "table.csv", table);
  ASSERT_FALSE(add_file(key, team, other_kb, "paper.pdf", paper).empty());
  const std::string k = std::to_string(kb), o = std::to_string(other_kb);
  const std::string pdf = utils::str::md5sum(paper), csv = utils::str::md5sum(table);
  const std::set<std::string> papers = {k,
                                        k + "/pdf",
                                        k + "/pdf/" + pdf,
                                        k + "/pdf/" + pdf + "/paper.pdf",
                                        o,
                                        o + "/pdf",
                                        o + "/pdf/" + pdf,
                                        o + "/pdf/" + pdf + "/paper.pdf"};
  std::set<std::string> all = papers;
  // The converted copy lies in a folder named by the md5 of the uploaded CSV, not of the resulting
  // xlsx.
  all.insert({k + "/csv", k + "/csv/" + csv, k + "/csv/" + csv + "/table.csv", k + "/converted_from_lib_office",
              k + "/converted_from_lib_office/" + csv, k + "/converted_from_lib_office/" + csv + "/table.xlsx"});
  ASSERT_EQ(stored(user), all);

  // The table's upload and its converted copy go with it, and the folders they leave empty.
  auto deleted = call(http::verb::delete_, "/knowledge_documents/delete_batch", key, json{{"ids", {table_id}}}.dump());
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(deleted.j()["data"]["influence"], 1);
  // The set lists folders too, so an empty "csv" or "converted_from_lib_office" folder left behind
  // would fail here. The base's own folder stays, as it still holds the paper.
  EXPECT_EQ(stored(user), papers);

  // The knowledge base takes its paper along; the same paper in the other base stays.
  auto base = call(http::verb::delete_, "/knowledge_base/delete/" + k, key);
  ASSERT_EQ(base.status, 200u) << base.body;
  EXPECT_EQ(stored(user), std::set<std::string>({o, o + "/pdf", o + "/pdf/" + pdf, o + "/pdf/" + pdf + "/paper.pdf"}));
}

// A deletion whose commit the database refuses (a deferred constraint) deletes nothing,
// and the document keeps its stored file and converted copy.
TEST_F(StoredFiles, ADeletionThatFailsAtItsCommitKeepsTheFiles) {
  auto [user, key] = member("file-refused");
  const std::int64_t team = default_team(user);
  const std::int64_t kb = add_base(team, user);
  const std::string id = add_file(key, team, kb, "kept.csv", "Jahr,Umsatz\n2024,151\n");
  ASSERT_FALSE(id.empty());
  const auto before = stored(user);
  // One CSV makes seven entries: the base's folder, then type folder, md5 folder and file for the
  // upload, and the same three for the converted copy.
  ASSERT_EQ(before.size(), 7u);
  // The closing SELECT 1 gives the call a row to return, which the CREATE statements don't.
  sql("CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
      "'refused at commit'; END $$; SELECT 1");
  // Being initially deferred, the trigger lets the DELETE itself succeed and raises its error at
  // the commit. Files removed before the commit would therefore be lost although the row comes
  // back. The WHEN clause limits it to this test's document.
  sql("CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER DELETE ON knowledge_documents DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW WHEN (OLD.title = 'kept.csv') EXECUTE FUNCTION refuse_at_commit(); SELECT 1");
  auto refused = call(http::verb::delete_, "/knowledge_documents/delete_batch", key, json{{"ids", {id}}}.dump());
  // Dropped before any check, so that a failed one can't leave the trigger in the database for
  // later deletions.
  sql("DROP TRIGGER refuse_at_commit ON knowledge_documents; DROP FUNCTION refuse_at_commit(); SELECT 1");
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(sql("SELECT count(*) FROM knowledge_documents WHERE id = " + id), "1");
  EXPECT_EQ(stored(user), before);

  // The same request now goes through, which shows that the refused one left the document
  // deletable. With its last file gone, the base's folder goes as well, though the base itself
  // still exists.
  auto deleted = call(http::verb::delete_, "/knowledge_documents/delete_batch", key, json{{"ids", {id}}}.dump());
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(stored(user), std::set<std::string>());
}

// A document's page pictures go with it, and with its knowledge base; other documents'
// pictures, and pictures whose names tell no document, stay.
TEST_F(StoredFiles, ADocumentsPagePicturesGoWithItAndWithItsKnowledgeBase) {
  auto [user, key] = member("picture-keeper");
  const std::int64_t team = default_team(user);
  const std::int64_t kb = add_base(team, user);
  const std::int64_t other_kb = add_base(team, user);
  const std::string doc = add_file(key, team, kb, "figures.pdf", "%PDF-1.4 figures");
  const std::string other = add_file(key, team, other_kb, "plots.pdf", "%PDF-1.4 plots");
  ASSERT_FALSE(doc.empty());
  ASSERT_FALSE(other.empty());
  // Pictures lie in one folder shared by all users, beside the user folders, so stored() doesn't
  // see them and the owner has to be told from the file name.
  const fs::path pictures = files_->path() / "files" / "images";
  fs::create_directories(pictures);
  const auto picture = [&](const std::string& name) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the name is returned.
    std::ofstream(pictures / name) << "\x89PNG";
    return name;
  };
  // The document's id and a dash start the name. Two pictures for one document show that deletion
  // doesn't stop at the first match.
  const std::string first = picture(doc + "-AbCdEfGh.png"), second = picture(doc + "-IjKlMnOp.png");
  const std::string others = picture(other + "-QrStUvWx.png"), unnamed = picture("YzAbCdEf.png");
  const auto left = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(pictures)) out.insert(e.path().filename().string());
    return out;
  };
  ASSERT_EQ(left(), std::set<std::string>({first, second, others, unnamed}));

  auto deleted = call(http::verb::delete_, "/knowledge_documents/delete_batch", key, json{{"ids", {doc}}}.dump());
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(left(), std::set<std::string>({others, unnamed}));

  // The second document is never deleted by its own id here, so its picture must go through the
  // deletion of its base.
  auto base = call(http::verb::delete_, "/knowledge_base/delete/" + std::to_string(other_kb), key);
  ASSERT_EQ(base.status, 200u) << base.body;
  EXPECT_EQ(left(), std::set<std::string>({unnamed}));
}

TEST_F(StoredFiles, AUsersFilesGoWithTheUser) {
  auto [user, key] = member("file-leaver");
  const std::string u = std::to_string(user);
  const std::int64_t team = default_team(user);
  // A second team, with the user as its manager, so that the user's files belong to bases of two
  // teams.
  const std::string lab = sql("INSERT INTO teams (name, created_by_user_id) VALUES ('lab', " + u + ") RETURNING id");
  sql("INSERT INTO team_users (user_id, team_id, roles) VALUES (" + u + ", " + lab + ", '{TeamManager}') RETURNING 1");
  ASSERT_FALSE(add_file(key, team, add_base(team, user), "notes.pdf", "%PDF-1.4 notes").empty());
  ASSERT_FALSE(add_file(key, std::stoll(lab), add_base(std::stoll(lab), user), "lab.pdf", "%PDF-1.4 lab").empty());
  // Two PDFs in two bases make four entries each: base, "pdf", md5 folder and file. The team
  // doesn't appear in the path.
  ASSERT_EQ(stored(user).size(), 8u);

  auto done = call(http::verb::delete_, "/user/delete/" + u, key);
  ASSERT_EQ(done.status, 200u) << done.body;
  EXPECT_EQ(stored(user), std::set<std::string>());
  // An empty listing would also fit a user folder left empty, so its absence is checked
  // separately.
  EXPECT_FALSE(user_folder_exists(user));
}

}  // namespace
}  // namespace api_test
