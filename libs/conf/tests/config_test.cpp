#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "conf/dotenv.hpp"
#include "conf/mask.hpp"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// A complete, valid environment; each case changes a few variables (nullopt = unset).
Env valid_env() {
  Env env;
#define VELMORA_VALID(name, var, k) env[var] = std::string("x");
  VELMORA_CONFIG_FIELDS(VELMORA_VALID)
#undef VELMORA_VALID
  for (auto var : {"MAX_UPLOAD_SIZE_MB", "CHUNK_SIZE", "VECTOR_SIZE", "BM42_MAX_LENGTH", "LLM_PROMPT_MAX_TOKEN",
                   "LLM_OUTPUT_MAX_TOKEN", "LLM_CONTEXT_MAX_TOKENS"})
    env[var] = "512";
  env["CHUNK_OVERLAP"] = "64";
  env["PORT"] = "8080";
  for (auto var : {"HISTORY_LIMIT", "CONTEXT_RETRY_LIMIT", "KNOWLEDGE_BASE_SCAN_INTERVAL", "MAX_ATTEMPTS",
                   "ATTEMPT_INTERVAL", "SYNC_INTERVAL", "DAG_MAX_DEPTH", "SEARCH_RESULT_COUNT", "DAG_MAX_WIDTH",
                   "PIPELINE_JOB_NUM", "LEXAVO_POLL_INTERVAL", "LEXAVO_MAX_RETRIES"})
    env[var] = "3";
  for (auto var : {"RERANKER_THRESHOLD", "SIMILARITY_THRESHOLD", "SPARSE_SIMILARITY_THRESHOLD",
                   "DENSE_SIMILARITY_THRESHOLD", "FREQUENCY_PENALTY", "TEMPERATURE"})
    env[var] = "0.7";
  for (auto var : {"SAAS", "ENABLE_BARRICADE", "DISABLE_KEY", "DAG_PARALLEL"}) env[var] = "true";
  env["MODE"] = "server";
  env["DATABASE_URL"] = "postgres://velmora:s3cret@127.0.0.1:5432/velmora";
  env["BASE_URI"] = "/v1/api";
  return env;
}

void apply(const Env& env) {
  for (auto& [name, value] : env) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

tl::expected<conf::Config, std::string> load(Env changes) {
  Env env = valid_env();
  for (auto& [k, v] : changes) env[k] = v;
  apply(env);
  return conf::Config::from_env();
}

TEST(ConfigFromEnv, ConvertsEveryKindOfValue) {
  auto c = load({{"HOST", std::nullopt},
                 {"REDIS_ADDR", ""},
                 {"PORT", "+8080"},
                 {"HISTORY_LIMIT", "-1"},
                 {"TEMPERATURE", "1e-1"},
                 {"SAAS", "True"},
                 {"LEXAVO_MODE", std::nullopt}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->port, 8080);
  EXPECT_EQ(c->history_limit, -1);
  EXPECT_FLOAT_EQ(c->temperature, 0.1f);
  EXPECT_FALSE(c->saas);
  EXPECT_TRUE(c->disable_key);
  EXPECT_EQ(c->mode, conf::Mode::Server);
  EXPECT_FALSE(c->host.has_value());
  ASSERT_TRUE(c->redis_addr.has_value());
  EXPECT_EQ(*c->redis_addr, "");
  EXPECT_EQ(c->lexavo_mode, "SERVER");
  EXPECT_EQ(c->chunk_size, 512u);
}

TEST(ConfigFromEnv, PrivateAddressFetchingIsOffUnlessSetToTrue) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"false", false}, {"1", false}, {"true", true}};
  for (const auto& [value, allowed] : cases) {
    auto c = load({{"URL_FETCH_ALLOW_PRIVATE", value}});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->url_fetch_allow_private, allowed) << value.value_or("(unset)");
  }
}

TEST(ConfigFromEnv, ValueRulesAndErrorTexts) {
  struct Case {
    std::string var;
    std::optional<std::string> value;
    std::string error;
  };
  const Case cases[] = {
      {"PORT", "65536", "number too large to fit in target type"},
      {"PORT", "80 ", "invalid digit found in string"},
      {"PORT", "+", "invalid digit found in string"},
      {"PORT", "", "cannot parse integer from empty string"},
      {"CHUNK_SIZE", "-1", "invalid digit found in string"},
      {"VECTOR_SIZE", "18446744073709551616", "number too large to fit in target type"},
      {"HISTORY_LIMIT", "-9223372036854775809", "number too small to fit in target type"},
      {"HISTORY_LIMIT", "-", "invalid digit found in string"},
      {"TEMPERATURE", "abc", "invalid float literal"},
      {"TEMPERATURE", "", "cannot parse float from empty string"},
      {"TEMPERATURE", "1e", "invalid float literal"},
      {"TEMPERATURE", ".", "invalid float literal"},
      {"SAAS", std::nullopt, "Environment variable SAAS not found"},
      {"DATABASE_URL", "\xff\xfe", "Environment variable DATABASE_URL not found"},
  };
  for (const auto& c : cases) {
    auto r = load({{c.var, c.value}});
    ASSERT_FALSE(r) << c.var << "=" << c.value.value_or("<unset>");
    EXPECT_EQ(r.error(), c.error) << c.var << "=" << c.value.value_or("<unset>");
  }
}

TEST(ConfigFromEnv, AcceptedNumberForms) {
  struct Case {
    std::string value;
    float expected;
  };
  const Case cases[] = {{"0.7", 0.7f}, {"-1", -1.0f}, {".5", 0.5f}, {"1.", 1.0f}, {"+2E2", 200.0f}, {"INF", INFINITY}};
  for (const auto& c : cases) {
    auto r = load({{"TEMPERATURE", c.value}});
    ASSERT_TRUE(r) << c.value;
    EXPECT_FLOAT_EQ(r->temperature, c.expected) << c.value;
  }
  auto nan = load({{"TEMPERATURE", "NaN"}});
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->temperature));
  auto big = load({{"HISTORY_LIMIT", "-9223372036854775808"}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->history_limit, INT64_MIN);
}

TEST(ConfigFromEnv, ModeAndBooleanAreExactLowerCaseWords) {
  EXPECT_EQ(load({{"MODE", "Server"}})->mode, conf::Mode::Local);
  EXPECT_EQ(load({{"MODE", ""}})->mode, conf::Mode::Local);
  EXPECT_FALSE(load({{"DISABLE_KEY", "1"}})->disable_key);
  EXPECT_FALSE(load({{"DISABLE_KEY", " true"}})->disable_key);
}

TEST(ConfigFromEnv, FirstFailureInReadOrderIsReported) {
  EXPECT_EQ(load({{"DATABASE_URL", std::nullopt}, {"LLM_ENDPOINT", std::nullopt}}).error(),
            "Environment variable DATABASE_URL not found");
  // The thresholds are read before BM42_MAX_LENGTH although declared after it.
  EXPECT_EQ(load({{"SIMILARITY_THRESHOLD", "x"}, {"BM42_MAX_LENGTH", std::nullopt}}).error(), "invalid float literal");
  EXPECT_EQ(load({{"LLM_PROMPT_MAX_TOKEN", std::nullopt}, {"DENSE_SIMILARITY_THRESHOLD", std::nullopt}}).error(),
            "Environment variable DENSE_SIMILARITY_THRESHOLD not found");
}

TEST(ConfigFromEnv, RefusesSettingsThatWouldStallThePipeline) {
  EXPECT_NE(load({{"CHUNK_OVERLAP", "512"}}).error().find("ValidationError"), std::string::npos);
  EXPECT_NE(load({{"CHUNK_SIZE", "0"}, {"CHUNK_OVERLAP", "0"}}).error().find("CHUNK_SIZE"), std::string::npos);
  EXPECT_NE(load({{"PIPELINE_JOB_NUM", "0"}}).error().find("PIPELINE_JOB_NUM"), std::string::npos);
}

TEST(ConfigFromEnvDeathTest, MissingLayoutModelPathStopsTheProgram) {
  Env env = valid_env();
  env["LAYOUT_MODEL_PATH"] = std::nullopt;
  apply(env);
  EXPECT_EXIT(conf::Config::from_env(), ::testing::ExitedWithCode(1),
              "Environment variable LAYOUT_MODEL_PATH not found");
}

TEST(ConfigText, BuildUri) {
  auto c = *load({});
  EXPECT_EQ(c.build_uri("/user"), "/v1/api/user");
  c.base_uri = std::nullopt;
  EXPECT_EQ(c.build_uri("/user"), "//user");
  c.base_uri = "";
  EXPECT_EQ(c.build_uri("/user"), "/user");
}

TEST(ConfigText, DebugTextMasksEverySecret) {
  auto c = *load({{"LLM_API_KEY", "sk-live-123"},
                  {"QDRANT_API_KEY", "qk-456"},
                  {"SERPAPI_KEY", "serp-789"},
                  {"SEMANTIC_SCHOLAR_API_KEY", std::nullopt},
                  {"LEXAVO_PWD", "pw-000"},
                  {"APALIS_URL", "postgres://jobs:jobpass@127.0.0.1/apalis"},
                  {"LLM_ENDPOINT", "https://user:llmpass@models.example/v1"},
                  {"TEMPERATURE", "1"}});
  const std::string text = c.debug_text();
  for (auto secret : {"sk-live-123", "qk-456", "serp-789", "pw-000", "s3cret", "jobpass", "llmpass"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(text.rfind("Config { max_upload_size_mb: 512, port: 8080, ", 0), 0u) << text;
  EXPECT_NE(text.find("llm_api_key: \"***\""), std::string::npos);
  EXPECT_NE(text.find("serpapi_key: Some(\"***\")"), std::string::npos);
  EXPECT_NE(text.find("semantic_scholar_api_key: None"), std::string::npos);
  EXPECT_NE(text.find("database_url: \"postgres://velmora:***@127.0.0.1:5432/velmora\""), std::string::npos);
  EXPECT_NE(text.find("temperature: 1.0,"), std::string::npos);
  EXPECT_NE(text.find("mode: Server"), std::string::npos);
  EXPECT_NE(text.find("base_uri: Some(\"/v1/api\")"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), " }");
}

TEST(ConfigText, MaskUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgres://u:p@h:1/db", "postgres://u:***@h:1/db"},
      {"postgres://u@h/db", "postgres://u@h/db"},
      {"redis://:pw@127.0.0.1:6379", "redis://:***@127.0.0.1:6379"},
      {"https://serpapi.example/search?q=x&api_key=abc&n=1", "https://serpapi.example/search?q=x&api_key=***&n=1"},
      {"http://h/p@q", "http://h/p@q"},
      {"not a url", "not a url"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(conf::mask_url(in), out) << in;
}

class DotenvTest : public ::testing::Test {
 protected:
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(root / "a" / "b"); }
  void TearDown() override { std::filesystem::remove_all(root); }
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
};

TEST_F(DotenvTest, NearestParentFileIsFound) {
  EXPECT_FALSE(conf::dotenv::find(root / "a" / "b").has_value() &&
               conf::dotenv::find(root / "a" / "b")->parent_path().string().starts_with(root.string()));
  write(root / "a" / ".env", "X=1\n");
  EXPECT_EQ(conf::dotenv::find(root / "a" / "b"), root / "a" / ".env");
}

TEST_F(DotenvTest, ProcessValuesWinAndAMalformedLineStopsReading) {
  ::setenv("DOTENV_KEEP", "process", 1);
  ::unsetenv("DOTENV_A");
  ::unsetenv("DOTENV_B");
  ::unsetenv("DOTENV_C");
  ::unsetenv("DOTENV_D");
  ::unsetenv("DOTENV_E");
  ::unsetenv("DOTENV_AFTER");
  write(root / ".env",
        "# comment\n"
        "DOTENV_KEEP=file\n"
        "export DOTENV_A=plain # trailing comment\n"
        "DOTENV_B=\"quoted # not comment\"\n"
        "DOTENV_C='single $NOPE'\n"
        "DOTENV_D=with\\ space\\$dollar\n"
        "DOTENV_E=${DOTENV_A}-x\n"
        "DOTENV_BROKEN=two words\n"
        "DOTENV_AFTER=never\n");
  EXPECT_FALSE(conf::dotenv::load(root / ".env"));
  EXPECT_STREQ(std::getenv("DOTENV_KEEP"), "process");
  EXPECT_STREQ(std::getenv("DOTENV_A"), "plain");
  EXPECT_STREQ(std::getenv("DOTENV_B"), "quoted # not comment");
  EXPECT_STREQ(std::getenv("DOTENV_C"), "single $NOPE");
  EXPECT_STREQ(std::getenv("DOTENV_D"), "with space$dollar");
  EXPECT_STREQ(std::getenv("DOTENV_E"), "plain-x");
  EXPECT_EQ(std::getenv("DOTENV_AFTER"), nullptr);
}

TEST_F(DotenvTest, EscapedValuesReadBackUnchanged) {
  const std::string tricky = "/home/a b/\"q\"/#x/$HOME/back\\slash'";
  ::unsetenv("DOTENV_TRICKY");
  write(root / ".env", "DOTENV_TRICKY=" + conf::dotenv::escape_value(tricky) + "\n");
  EXPECT_TRUE(conf::dotenv::load(root / ".env"));
  EXPECT_EQ(std::string(std::getenv("DOTENV_TRICKY")), tricky);
}

TEST(Verbosity, CountToLevel) {
  EXPECT_STREQ(conf::level_for_verbosity(1), "error");
  EXPECT_STREQ(conf::level_for_verbosity(2), "warn");
  EXPECT_STREQ(conf::level_for_verbosity(3), "info");
  EXPECT_STREQ(conf::level_for_verbosity(4), "debug");
  EXPECT_STREQ(conf::level_for_verbosity(5), "trace");
  EXPECT_STREQ(conf::level_for_verbosity(0), "trace");
}

// The command line: a counted flag without a value; anything else ends the
// program with the parser's message before any configuration is read.
TEST(VerbosityDeathTest, CommandLineGivesTheLevelOrEndsTheProgram) {
  const struct {
    std::vector<std::string> args;  // after the program's name
    const char* level;              // none: the program ends with the parser's message
    const char* message;
  } cases[] = {
      {{}, "info", ""},
      {{"-v"}, "error", ""},
      {{"-vv"}, "warn", ""},
      {{"--verbose", "--verbose"}, "warn", ""},
      {{"-vvvv"}, "debug", ""},
      {{"-vvvvv"}, "trace", ""},
      {{"--verbose=5"}, nullptr, "verbose"},
      {{"--verbose=true"}, nullptr, "verbose"},
      {{"-v", "--verbose=1"}, nullptr, "verbose"},
      {{"--bogus"}, nullptr, "--bogus"},
  };
  const auto failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
  for (const auto& c : cases) {
    std::vector<std::string> args{"velmora"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    if (c.level) {
      EXPECT_STREQ(conf::level_for_verbosity(conf::verbosity_from_arguments(args)), c.level);
    } else {
      EXPECT_EXIT(conf::verbosity_from_arguments(args), failed, c.message);
    }
  }
}

TEST(ConfigStore, SnapshotsSurviveReplacement) {
  apply(valid_env());
  ::setenv("LOCAL_MODE", "", 1);
  auto before = conf::config();
  conf::update_config([](conf::Config& c) { c.llm_endpoint = "http://127.0.0.1:9999/v1"; });
  auto after = conf::config();
  EXPECT_EQ(before->llm_endpoint, "x");
  EXPECT_EQ(after->llm_endpoint, "http://127.0.0.1:9999/v1");
}

TEST(ConfigStoreDeathTest, EnvironmentPathPrintsTheErrorAndStops) {
  Env env = valid_env();
  env["DATABASE_URL"] = std::nullopt;
  env["LOCAL_MODE"] = "";
  EXPECT_EXIT(
      {
        apply(env);
        conf::config();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
