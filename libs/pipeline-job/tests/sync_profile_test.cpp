// Folder profiles on real temporary folders, marker files, and profile differences.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conf/config.hpp"
#include "pipeline_job/task/sync_folder/profile.hpp"
#include "test_support/config_env.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pipeline_job::task::sync_folder;
using test_support::read_file;
using test_support::write_file;

// Each test gets its own fixture object, so it starts with a fresh temporary directory. The
// fixture does not create root(); the first write_file or create_directories below it does.
class SyncProfile : public ::testing::Test {
 protected:
  // Runs once before the first SyncProfile test, because the marker and lock names come from the
  // configuration. The tests spell both names out literally, so a name changed here must change
  // there too.
  static void SetUpTestSuite() {
    test_support::fill_config_environment();
    conf::update_config([](conf::Config& c) {
      c.dunmarsh_file = ".dunmarsh";
      c.sync_lock_file = ".sync.lock";
    });
  }
  // Parsing throws on text that is not JSON, so a damaged marker ends the calling test with an
  // exception instead of passing as an empty object.
  static nlohmann::json marker(const fs::path& dir) { return nlohmann::json::parse(read_file(dir / ".dunmarsh")); }
  // Writes the text to a scratch file and runs calculate_file_hash on it, so expected values
  // elsewhere come from the code under test. The literal digests in the first test are what tie
  // this helper to real SHA-256.
  static std::string sha256(const std::string& text) {
    test_support::TempDir t("sha");
    write_file(t / "f", text);
    return *calculate_file_hash((t / "f").string());
  }
  test_support::TempDir dir_{"sync-profile"};
  // Sits one level below the temporary directory, so tests can put things beside the scanned
  // folder (a link target, a renamed copy, a hard link) without the scan finding them.
  fs::path root() const { return dir_.path() / "root"; }
};

TEST_F(SyncProfile, FileHashIsTheSha256OfTheBytes) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(std::string(20000, 'x')), sha256(std::string(20000, 'x')));
  EXPECT_FALSE(calculate_file_hash((dir_.path() / "missing").string()));
}

TEST_F(SyncProfile, MarkerKeepsTheDirectoryIdentity) {
  write_file(root() / "a.pdf", "A");
  // Neither this unsupported file nor the empty subdirectory may show up under "files"; the exact
  // comparison below lists a.pdf alone.
  write_file(root() / "notes.xyz", "unsupported");
  fs::create_directories(root() / "sub");
  auto first = calculate_dir_hash(root().string());
  ASSERT_TRUE(first) << first.error();
  // A SHA-256 in hex has 64 characters. The 36 here show that a directory's hash is an identifier
  // kept in its marker and not a digest of its content.
  EXPECT_EQ(first->size(), 36u);
  // Compares raw text, not parsed JSON, so the order of the members and the absence of whitespace
  // are part of what is checked.
  EXPECT_EQ(read_file(root() / ".dunmarsh"),
            R"({"files":{"a.pdf":")" + sha256("A") + R"("},"hash":")" + *first + "\"}");
  // Other members survive; an unchanged marker is not written again.
  write_file(root() / ".dunmarsh", R"({"extra":[1],"files":{},"hash":")" + *first + "\"}");
  // The marker was just written with an empty "files", so this call has to fill in a.pdf while
  // keeping "extra" and the hash.
  EXPECT_EQ(*calculate_dir_hash(root().string()), *first);
  EXPECT_EQ(read_file(root() / ".dunmarsh"),
            R"({"extra":[1],"files":{"a.pdf":")" + sha256("A") + R"("},"hash":")" + *first + "\"}");
  // Setting the time back by a day makes a needless rewrite visible: writing the marker again
  // would move its time to now.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(root() / ".dunmarsh", old);
  EXPECT_EQ(*calculate_dir_hash(root().string()), *first);
  EXPECT_EQ(fs::last_write_time(root() / ".dunmarsh"), old);
  // Renaming keeps the hash; a lost marker gives a new one.
  fs::rename(root(), dir_.path() / "renamed");
  // The identity travels with the marker inside the folder and does not depend on the path.
  EXPECT_EQ(*calculate_dir_hash((dir_.path() / "renamed").string()), *first);
  fs::remove(dir_.path() / "renamed" / ".dunmarsh");
  EXPECT_NE(*calculate_dir_hash((dir_.path() / "renamed").string()), *first);
}

TEST_F(SyncProfile, UnusableMarkersFailAndStayAsTheyWere) {
  // In order: cut-off JSON, an array instead of an object, a hash that is no string, no hash at
  // all, a repeated key, and bytes that are not UTF-8.
  for (const std::string text :
       {"{\"hash\":", "[]", R"({"hash":5})", R"({"files":{}})", R"({"hash":"a","hash":"b"})", "\xff\xfe"}) {
    write_file(root() / ".dunmarsh", text);
    EXPECT_FALSE(calculate_dir_hash(root().string())) << text;
    EXPECT_FALSE(Profile::build_from_folder(1, 2, root().string())) << text;
    EXPECT_FALSE(read_marker_hash(root().string())) << text;
    // A failed read must not replace the marker with a new one, since that would lose the
    // directory's identity and any other members in it.
    EXPECT_EQ(read_file(root() / ".dunmarsh"), text);
  }
}

TEST_F(SyncProfile, FolderProfileRecordsDirectoriesAndSupportedFiles) {
  write_file(root() / "a.pdf", "A");
  write_file(root() / "sub" / "b.docx", "B");
  write_file(root() / "sub" / "deep" / "c.txt", "C");
  write_file(root() / "sub" / "same.txt", "A");  // identical content elsewhere: an entry of its own
  write_file(root() / "unknown.xyz", "?");
  write_file(root() / ".sync.lock", "");
  write_file(dir_.path() / "outside" / "secret.pdf", "S");
  // Four links follow: to a directory outside, to a file outside, back to the root, and to
  // nothing. The profile must come out as if none were there; following the loop would also
  // revisit the root.
  fs::create_directory_symlink(dir_.path() / "outside", root() / "out-link");
  fs::create_symlink(dir_.path() / "outside" / "secret.pdf", root() / "out.pdf");
  fs::create_directory_symlink(root(), root() / "sub" / "loop");
  fs::create_symlink(root() / "missing.pdf", root() / "dangling.pdf");

  // Has to exist before the build, because the queue messages checked below are logged during the
  // walk.
  test_support::LogCapture log;
  auto p = Profile::build_from_folder(5, 6, root().string());
  ASSERT_TRUE(p) << p.error();
  // Each directory the walk queues is named after the colon; links are not followed.
  std::vector<std::string> queued;
  for (const auto& e : log.events())
    if (e.message.starts_with("Adding subdirectory to queue: ")) queued.push_back(e.level + " " + e.message);
  // The order counts: a parent is queued before its child, and the root itself is not announced.
  EXPECT_EQ(queued,
            (std::vector<std::string>{"debug Adding subdirectory to queue: " + (root() / "sub").string(),
                                      "debug Adding subdirectory to queue: " + (root() / "sub/deep").string()}));
  EXPECT_EQ(p->user_id, 5);
  EXPECT_EQ(p->team_id, 6);
  EXPECT_EQ(p->folder_path, root().string());
  const std::string r = *p->root_hash;
  const std::string sub = marker(root() / "sub")["hash"];
  const std::string deep = marker(root() / "sub" / "deep")["hash"];
  EXPECT_EQ(marker(root())["hash"], r);
  // Three directories and four files. The content "A" occurs twice but counts twice, because
  // file_key combines the content hash with the hash of the containing directory.
  EXPECT_EQ(p->details.size(), 7u);  // root, sub, deep, A, B, C, same
  EXPECT_EQ(p->details.at(r), (FileProfile{"root", root().string(), true, r, {}, {}, {}}));
  EXPECT_EQ(p->details.at(deep).source_path, (root() / "sub" / "deep").string());
  EXPECT_EQ(p->details.at(file_key(sha256("C"), deep)),
            (FileProfile{"c.txt", (root() / "sub/deep/c.txt").string(), false, sha256("C"), {}, {}, {}}));
  EXPECT_EQ(p->details.at(file_key(sha256("A"), r)).source_path, (root() / "a.pdf").string());
  EXPECT_EQ(p->details.at(file_key(sha256("A"), sub)).source_path, (root() / "sub/same.txt").string());
  // Directory iteration has no specified order, so child lists are sorted before they are
  // compared.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(p->hierarchy.at(r)), sorted({file_key(sha256("A"), r), sub}));
  EXPECT_EQ(sorted(p->hierarchy.at(sub)), sorted({file_key(sha256("B"), sub), file_key(sha256("A"), sub), deep}));
  EXPECT_EQ(p->hierarchy.at(deep), std::vector<std::string>{file_key(sha256("C"), deep)});
  EXPECT_EQ(p->hierarchy.size(), 3u);
  // Nothing was written outside the folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / ".dunmarsh"));
  // b.docx and same.txt are listed; the subdirectory deep is not, as it has a marker of its own.
  EXPECT_EQ(marker(root() / "sub")["files"].size(), 2u);
}

TEST_F(SyncProfile, FileRouteRecordsTheFileInItsDirectoryMarker) {
  write_file(root() / "a.pdf", "A");
  write_file(root() / "b.pdf", "B");
  // No marker yet: the file's directory gets one, with the file recorded.
  auto a = calculate_dir_hash((root() / "a.pdf").string());
  ASSERT_TRUE(a) << a.error();
  // Given a file path, the function returns the file's content hash. The directory's own hash
  // appears only in the marker written along the way.
  EXPECT_EQ(*a, sha256("A"));
  const std::string dir_hash = marker(root())["hash"];
  EXPECT_EQ(dir_hash.size(), 36u);
  EXPECT_EQ(read_file(root() / ".dunmarsh"),
            R"({"files":{"a.pdf":")" + sha256("A") + R"("},"hash":")" + dir_hash + "\"}");
  // Another file joins the members already there; the directory keeps its hash.
  EXPECT_EQ(*calculate_dir_hash((root() / "b.pdf").string()), sha256("B"));
  EXPECT_EQ(marker(root()), nlohmann::json::parse(R"({"files":{"a.pdf":")" + sha256("A") + R"(","b.pdf":")" +
                                                  sha256("B") + R"("},"hash":")" + dir_hash + "\"}"));
  // A marker without "files" gets it as null; one whose "files" is no object keeps it.
  struct Case {
    std::string before, after;
  };
  // In both cases the file's hash is still returned although it is not recorded in the marker, so
  // success does not prove that the file was listed.
  for (const Case& c : std::vector<Case>{{R"({"hash":"h"})", R"({"files":null,"hash":"h"})"},
                                         {R"({"files":[1],"hash":"h"})", R"({"files":[1],"hash":"h"})"}}) {
    write_file(root() / ".dunmarsh", c.before);
    EXPECT_EQ(*calculate_dir_hash((root() / "a.pdf").string()), sha256("A"));
    EXPECT_EQ(read_file(root() / ".dunmarsh"), c.after);
  }
  // A missing file fails and writes nothing.
  fs::remove(root() / ".dunmarsh");
  EXPECT_FALSE(calculate_dir_hash((root() / "missing.pdf").string()));
  EXPECT_FALSE(fs::exists(root() / ".dunmarsh"));
}

TEST_F(SyncProfile, MarkerIsReplacedWholeNeverRewrittenInPlace) {
  write_file(root() / "a.pdf", "A");
  ASSERT_TRUE(calculate_dir_hash(root().string()));
  const std::string before = read_file(root() / ".dunmarsh");
  // A second name for the old file: a rewrite in place would change what it holds.
  fs::create_hard_link(root() / ".dunmarsh", dir_.path() / "old-marker");
  write_file(root() / "b.pdf", "B");
  ASSERT_TRUE(calculate_dir_hash(root().string()));
  EXPECT_NE(read_file(root() / ".dunmarsh"), before);
  EXPECT_EQ(read_file(dir_.path() / "old-marker"), before);
  EXPECT_EQ(marker(root())["files"].size(), 2u);
  // No temporary file from the replacement may stay behind in the folder.
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".dunmarsh.")) << entry.path();
  }
  EXPECT_TRUE(is_marker_file_name(".dunmarsh"));
  // Temporary names count as marker names too, while a name that merely ends in the marker name
  // does not.
  EXPECT_TRUE(is_marker_file_name(".dunmarsh.tmp-a1B2c3"));
  EXPECT_FALSE(is_marker_file_name("x.dunmarsh"));
}

TEST_F(SyncProfile, CopiedDirectoryGetsAFreshHash) {
  write_file(root() / "one" / "x.txt", "X");
  ASSERT_TRUE(Profile::build_from_folder(1, 1, root().string()));
  const std::string original = marker(root() / "one")["hash"];
  // The recursive copy takes the marker along, so both directories now claim the same hash, which
  // as a profile key can stand for only one of them.
  fs::copy(root() / "one", root() / "two", fs::copy_options::recursive);
  auto p = Profile::build_from_folder(1, 1, root().string());
  ASSERT_TRUE(p) << p.error();
  const std::string one = marker(root() / "one")["hash"];
  const std::string two = marker(root() / "two")["hash"];
  EXPECT_NE(one, two);
  // One of the two keeps the old hash, but which one is left open.
  EXPECT_TRUE(one == original || two == original);
  EXPECT_EQ(p->details.count(one) + p->details.count(two), 2u);
}

TEST_F(SyncProfile, MissingFolderFails) {
  auto p = Profile::build_from_folder(1, 1, (dir_.path() / "nowhere").string());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Path does not exist: " + (dir_.path() / "nowhere").string());
}

TEST_F(SyncProfile, NonUtf8SupportedNameFailsTheBuild) {
  write_file(root() / "ok.pdf", "A");
  // The byte 0xFF never occurs in valid UTF-8. One such name fails the whole build, even though
  // ok.pdf beside it is fine.
  write_file(root() / std::string("bad\xff.pdf"), "B");
  auto p = Profile::build_from_folder(1, 1, root().string());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Invalid file name");
}

TEST_F(SyncProfile, FileProfileDebugText) {
  FileProfile f{"a.pdf", "/x/a.pdf", false, "h", "1", std::nullopt, seaorm_db::entities::DocumentStatus::Failed};
  EXPECT_EQ(f.debug_text(), R"(FileProfile { name: "a.pdf", source_path: "/x/a.pdf", is_dir: false, hash: Some("h"), )"
                            R"(knowledge_base_id: Some("1"), document_id: None, status: Some(Failed) })");
  // rfind with position 0 can only match at the start, so this checks the beginning of the
  // indented form and leaves the rest open.
  EXPECT_EQ(f.debug_text(true).rfind("FileProfile {\n    name: \"a.pdf\",\n    source_path:", 0), 0u);
}

// --- differences ---

FileProfile dir(const std::string& name, const std::string& path, std::optional<std::string> kb = std::nullopt) {
  return {name, path, true, std::nullopt, kb, std::nullopt, std::nullopt};
}
// The content hash stays empty, so entries match by key alone unless a case sets a hash itself.
FileProfile file(const std::string& name, const std::string& path, std::optional<std::string> kb = std::nullopt,
                 std::optional<std::string> doc = std::nullopt,
                 std::optional<seaorm_db::entities::DocumentStatus> status = std::nullopt) {
  return {name, path, false, std::nullopt, kb, doc, status};
}

// Folder: R{ f1, D{ f2 } } at /r.
Profile folder() {
  Profile p;
  p.user_id = 1;
  p.team_id = 2;
  p.root_hash = "R";
  p.details = {{"R", dir("r", "/r")},
               {"f1", file("f1.pdf", "/r/f1.pdf")},
               {"D", dir("d", "/r/d")},
               {"f2", file("f2.pdf", "/r/d/f2.pdf")}};
  p.hierarchy = {{"R", {"f1", "D"}}, {"D", {"f2"}}};
  return p;
}
// The same tree as folder(), now with ids: R is 10, D is 11, and each file carries its parent's
// id. R's children are listed in the other order, so the "same" case also shows that child order
// makes no difference.
Profile stored() {
  Profile p;
  p.root_hash = "R";
  p.details = {{"R", dir("r", "/r", "10")},
               {"f1", file("f1.pdf", "/r/f1.pdf", "10", "100")},
               {"D", dir("d", "/r/d", "11")},
               {"f2", file("f2.pdf", "/r/d/f2.pdf", "11", "101")}};
  p.hierarchy = {{"R", {"D", "f1"}}, {"D", {"f2"}}};
  return p;
}

TEST(SyncDiff, CasesOfTheComparison) {
  using seaorm_db::entities::DocumentStatus;
  struct Case {
    std::string name;
    std::function<void(Profile& local, Profile& kb)> change;
    // Each entry holds the key, its parent's key and the parent's stored id. With only the root
    // stored, f1 gives {"f1", "R", "10"}, while f2 has no id because its parent D is itself new.
    std::vector<AddedEntry> added;
    std::vector<std::string> removed;
    std::vector<std::string> modified;
  };
  const std::vector<Case> cases = {
      {"same", [](Profile&, Profile&) {}, {}, {}, {}},
      {"empty knowledge base",
       [](Profile&, Profile& kb) { kb = Profile{}; },
       {{"R", {}, {}}, {"f1", "R", {}}, {"D", "R", {}}, {"f2", "D", {}}},
       {},
       {}},
      {"only the root stored",
       [](Profile&, Profile& kb) {
         kb.details = {{"R", dir("r", "/r", "10")}};
         kb.hierarchy = {{"R", {}}};
       },
       {{"f1", "R", "10"}, {"D", "R", "10"}, {"f2", "D", {}}},
       {},
       {}},
      {"file renamed", [](Profile& l, Profile&) { l.details["f1"] = file("g.pdf", "/r/g.pdf"); }, {}, {}, {"f1"}},
      {"file moved", [](Profile& l, Profile&) { l.details["f1"].source_path = "/r/d/f1.pdf"; }, {}, {}, {"f1"}},
      {"content changed",
       [](Profile& l, Profile&) {
         // Changed content means a new key at the same path, so the result is one addition and one
         // removal, not a modification.
         l.details.erase("f2");
         l.details["f3"] = file("f2.pdf", "/r/d/f2.pdf");
         l.hierarchy["D"] = {"f3"};
       },
       {{"f3", "D", "11"}},
       {"f2"},
       {}},
      {"directory renamed",
       [](Profile& l, Profile&) {
         // Renaming D also changes the path of f2 below it, so both count as modified although f2
         // kept its name.
         l.details["D"] = dir("e", "/r/e");
         l.details["f2"].source_path = "/r/e/f2.pdf";
       },
       {},
       {},
       {"D", "f2"}},
      {"directory deleted",
       [](Profile& l, Profile&) {
         l.details.erase("D");
         l.details.erase("f2");
         l.hierarchy.erase("D");
         l.hierarchy["R"] = {"f1"};
       },
       {},
       {"D", "f2"},
       {}},
      {"failed document retried, even renamed",
       [](Profile& l, Profile& kb) {
         // A failed document is added again under its unchanged key. It is then listed neither as
         // modified, despite the new name, nor as removed.
         kb.details["f2"].status = DocumentStatus::Failed;
         l.details["f2"].name = "other.pdf";
       },
       {{"f2", "D", "11"}},
       {},
       {}},
      {"file moved to another directory: a new key, the same content",
       [](Profile& l, Profile& kb) {
         // The key f1 is gone and f1@D is new, but both have content c1. They are paired as a
         // move, so f1 is not removed and f1@D is modified, not added.
         kb.details["f1"].hash = "c1";
         l.details.erase("f1");
         l.details["f1@D"] = file("f1.pdf", "/r/d/f1.pdf");
         l.details["f1@D"].hash = "c1";
         l.hierarchy = {{"R", {"D"}}, {"D", {"f2", "f1@D"}}};
       },
       {},
       {},
       {"f1@D"}},
      {"identical copy in another directory: an entry of its own",
       [](Profile& l, Profile& kb) {
         // Here f1 still exists locally, so the shared content c1 is no move and the second file
         // is an addition.
         kb.details["f1"].hash = "c1";
         l.details["f1"].hash = "c1";
         l.details["f1@D"] = file("copy.pdf", "/r/d/copy.pdf");
         l.details["f1@D"].hash = "c1";
         l.hierarchy["D"] = {"f2", "f1@D"};
       },
       {{"f1@D", "D", "11"}},
       {},
       {}},
      {"root renamed", [](Profile& l, Profile&) { l.details["R"].name = "s"; }, {}, {}, {"R"}},
      {"a looping hierarchy still ends",
       [](Profile& l, Profile& kb) {
         // D now lists its own ancestor R as a child, so a walk that did not remember visited keys
         // would never finish.
         l.hierarchy["D"] = {"f2", "R"};
         kb.details["R"].name = "r";
       },
       {},
       {},
       {}},
      {"a child without record is left out",
       [](Profile& l, Profile&) {
         // "ghost" is in the hierarchy but has no entry in details, and it must not turn up as an
         // addition.
         l.hierarchy["D"] = {"f2", "ghost"};
       },
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    Profile local = folder();
    Profile kb = stored();
    c.change(local, kb);
    const Profile local_before = local;
    auto d = local.diff(kb);
    auto removed = d.removed;
    // Only the removed keys are sorted; added and modified are compared in the order diff returns
    // them, with parents ahead of their children.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(d.added, c.added) << c.name;
    EXPECT_EQ(removed, c.removed) << c.name;
    EXPECT_EQ(d.modified, c.modified) << c.name;
    EXPECT_EQ(d.has_changes(), !c.added.empty() || !c.removed.empty() || !c.modified.empty()) << c.name;
    EXPECT_EQ(d.user_id, 1) << c.name;
    EXPECT_EQ(d.local_profile.details, local_before.details) << c.name;
    // Comparing addresses shows that before() refers into the diff's own kb_profile, so the
    // reference must not outlive the diff. For a moved file it yields the old entry, here f1.
    for (const auto& key : d.modified)
      EXPECT_EQ(&d.before(key), &d.kb_profile.details.at(d.moved_from.count(key) ? "f1" : key)) << c.name;
  }
}

TEST(SyncDiff, IdLookUps) {
  ProfileDiff d;
  // The ids are text and must parse completely as a signed 64-bit number. "+42" and "-7" do; the
  // empty text, "4x2", a lone "-", the 20-digit number and a missing id do not.
  d.kb_profile.details = {{"a", dir("a", "/a", "42")},
                          {"b", dir("b", "/b", "+42")},
                          {"c", dir("c", "/c", "-7")},
                          {"d", dir("d", "/d", "")},
                          {"e", dir("e", "/e", "4x2")},
                          {"f", dir("f", "/f", "-")},
                          {"g", dir("g", "/g", "99999999999999999999")},
                          {"h", dir("h", "/h")},
                          {"x", file("x", "/a/x", "42", "500")},
                          {"y", file("y", "/y", "9", "501")},
                          {"z", file("z", "/z", "9", "bad")}};
  // Unusable ids and unknown keys are skipped without an error. The results follow the order of
  // the keys, and repeats stay: a and b both give 42.
  EXPECT_EQ(d.kb_ids_for_hashes({"a", "b", "c", "d", "e", "f", "g", "h", "nothing"}),
            (std::vector<std::int64_t>{42, 42, -7}));
  // The second argument excludes knowledge bases: x belongs to 42 and is dropped, y under 9 gives
  // 501, and z is skipped because its document id is no number.
  EXPECT_EQ(d.document_ids_for_hashes({"x", "y", "z", "nothing"}, {42}), std::vector<std::int64_t>{501});
  EXPECT_EQ(d.document_ids_for_hashes({"x", "y"}, {}), (std::vector<std::int64_t>{500, 501}));
}

}  // namespace
