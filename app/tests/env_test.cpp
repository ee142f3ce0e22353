/*
 * Checks how the program's settings travel from the template to a private file, into the process
 * environment and on to the configuration snapshot, and how the model endpoints are switched
 * within it. The tests that write files work in temporary folders, but the environment and the
 * configuration belong to the whole process, so values set by one test remain visible to later
 * ones. The last test starts the real program and reads both its standard output and its log
 * files.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "conf/dotenv.hpp"
#include "program_runner.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora_lib/utils/constants.hpp"
#include "velmora_lib/utils/init.hpp"

namespace fs = std::filesystem;
using namespace velmora_lib::utils;

namespace {

using test_support::read_file;

// Points every folder the application asks for below `root`. The lambdas capture `root` by copy,
// so the handle stays valid after the argument is gone. The space in `Application Support` is
// deliberate test input for the paths written to the file.
velmora_utils::AppHandle handle_in(const fs::path& root) {
  velmora_utils::AppHandle app;
  app.identifier = "org.velmora.test";
  app.resolve_data_dir = [root] { return std::optional(root / "Application Support" / "org.velmora.test"); };
  app.resolve_log_dir = [root] { return std::optional(root / "logs"); };
  app.home_dir = [root] { return std::optional(root); };
  return app;
}

}  // namespace

TEST(EnvTemplate, PlaceholdersAreFilledAndPathsReadBackUnchanged) {
  test_support::TempDir t("app");
  // The space, `$` and `#` could be read as the end of a value, a variable or a comment, so the
  // filled template has to protect them for the path to come back unchanged.
  const fs::path data = t.path() / "Application Support" / "we$ird #dir";
  const std::string text =
      fill_env_template("A={{APP_DATA}}/x\nB={{APP_DATA}}\nL={{APP_LOG_DIR}}\nQ={{QDRANT_PORT}}\nP={{POSTGRES_PORT}}\n",
                        data, t.path() / "logs", "pw");
  EXPECT_EQ(text.find("{{"), std::string::npos);
  std::ofstream(t.path() / "env") << text;
  // Loading does not replace variables that already exist, so leftovers from the environment would
  // hide what the file says.
  for (auto v : {"A", "B", "L", "Q", "P"}) ::unsetenv(v);
  ASSERT_TRUE(conf::dotenv::load(t.path() / "env"));
  // Here the placeholder is followed by `/x`, so any quoting has to take in the rest of the value
  // too.
  EXPECT_EQ(std::string(std::getenv("A")), (data / "x").string());
  EXPECT_EQ(std::string(std::getenv("B")), data.string());
  EXPECT_EQ(std::string(std::getenv("Q")), std::to_string(constants::QDRANT_PORT()));
  EXPECT_EQ(std::string(std::getenv("P")), std::to_string(constants::POSTGRES_PORT()));
}

TEST(EnvFile, WrittenPrivatelyLoadedWithoutOverridingAndEndpointsSwitchBack) {
  test_support::TempDir t("app");
  const fs::path resources = fs::path(VELMORA_APP_SOURCE_DIR);
  const auto app = handle_in(t.path());
  const fs::path env_file = t.path() / "Application Support" / "org.velmora.test" / "env";
  fs::create_directories(env_file.parent_path());
  // An existing file must be replaced, not appended to. It also has the default permissions, so
  // the mode check below covers tightening a file that was already there.
  std::ofstream(env_file) << "stale content that must go\n";
  ::setenv("LLM_MODEL_NAME", "from-process", 1);

  inti_env_with(app, resources);

  const std::string text = read_file(env_file);
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_EQ(text.find("{{"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(env_file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto config = conf::config();
  // The variable set in the process wins over the template's value.
  EXPECT_EQ(config->llm_model_name, "from-process");
  EXPECT_EQ(config->local_file_dir, (env_file.parent_path() / "files").string());
  // Copied before the switch, to compare with after switching back.
  const std::string online = config->llm_endpoint;

  // The first URL becomes the embedding endpoint and the third the chat endpoint, so the order of
  // the arguments matters.
  using_local_model({"http://127.0.0.1:50100", "http://127.0.0.1:50200", "http://127.0.0.1:50300"});
  EXPECT_EQ(conf::config()->llm_endpoint, "http://127.0.0.1:50300");
  EXPECT_EQ(conf::config()->embedding_endpoint, "http://127.0.0.1:50100");
  using_online_model();
  EXPECT_EQ(conf::config()->llm_endpoint, online);
  EXPECT_EQ(config->llm_endpoint, online);  // an old snapshot never changes
}

// A user who only fills in a key gets collections of the size the template's own
// embedding model answers (text-embedding-3-small: 1536 values).
TEST(EnvTemplate, VectorSizeIsThatOfItsEmbeddingModel) {
  std::map<std::string, std::string> values;
  // Reads the shipped template directly, without the dotenv loader, so variables already in the
  // process cannot change the result. Each line is split at its first `=`, and lines starting with
  // `#` are skipped.
  std::istringstream lines(read_file(fs::path(VELMORA_APP_SOURCE_DIR) / "resources" / "env"));
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos && line[0] != '#')
      values[line.substr(0, eq)] = line.substr(eq + 1);
  // A missing key yields an empty string from the map and so fails the comparison.
  EXPECT_EQ(values["EMBEDDING_MODEL"], "text-embedding-3-small");
  EXPECT_EQ(values["VECTOR_SIZE"], "1536");
}

TEST(OnceText, KeepsTheFirstValue) {
  constants::OnceText cell;
  EXPECT_FALSE(cell.get().has_value());
  cell.set("first");
  cell.set("second");
  EXPECT_EQ(*cell.get(), "first");
}

TEST(Program, StartsLoadsItsConfigurationAndLogsItWithoutSecretsThenStopsOnSigterm) {
  program_test::Home home;
  program_test::ProgramRun run(home, {{"LLM_API_KEY", "sk-very-secret"}});
  ASSERT_TRUE(run.wait_for("Velmora is ready", std::chrono::seconds(90))) << run.output();
  run.signal(SIGTERM);
  const auto status = run.wait_exit();
  ASSERT_TRUE(status.has_value()) << run.output();
  EXPECT_EQ(*status, 0) << run.output();
  // The colour check needs the bytes as they were written, so the file is read directly.
  const std::string raw = read_file(home.root / "output-1.txt");
  const std::string output = run.output();
  EXPECT_NE(output.find("config: Config { "), std::string::npos) << output;
  EXPECT_NE(output.find("Shutdown completed"), std::string::npos) << output;
  EXPECT_EQ(output.find("sk-very-secret"), std::string::npos);
  EXPECT_EQ(output.find("VELMORA_PGSU"), std::string::npos);
  EXPECT_NE(raw.find("\x1b["), std::string::npos);  // standard output is coloured
  // No BM42 model beside a program built from source: said once, at start.
  const std::string bm25 = "bm42/bm42.onnx is missing: sparse vectors are made with BM25 instead.";
  const auto said = output.find(bm25);
  EXPECT_NE(said, std::string::npos) << output;
  // Searching again from one past the first match shows the message is not repeated.
  EXPECT_EQ(output.find(bm25, said + 1), std::string::npos) << output;

  const fs::path logs = home.logs();
  ASSERT_TRUE(fs::is_directory(logs));
  bool found = false;
  for (auto& entry : fs::directory_iterator(logs)) {
    // `rfind` with position 0 tests for a prefix; other logs in the folder, such as `qdrant.log`,
    // are passed over.
    if (entry.path().filename().string().rfind("velmora.log.", 0) != 0) continue;
    found = true;
    const std::string file = read_file(entry.path());
    EXPECT_NE(file.find("config: Config { "), std::string::npos);
    // Unlike standard output, the log file must hold no colour escapes.
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find("sk-very-secret"), std::string::npos);
    EXPECT_EQ(file.find("VELMORA_PGSU"), std::string::npos);
  }
  // Without this, a folder with no matching log would pass, as the loop would check nothing.
  EXPECT_TRUE(found);
}
