// The library as the desktop program uses it: loaded at run time by a plain C
// program, context created once, parses on attached threads, answers and log
// lines checked exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/test_paths.hpp"

namespace libfendrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// What one client process left behind. A status of -1 means that no normal exit was seen.
struct Run {
    int status = -1;
    std::vector<std::string> answers;    // one per parse
    std::vector<std::string> log_lines;  // standard error
};

// An empty line counts as one empty string, while an empty or unopenable file gives no lines at
// all. The tests rely on this to tell an empty answer from a missing one.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the C client; `env` is a shell prefix such as "LEXAVO_LOG_LEVEL=debug".
Run run_client(const std::string& args, const std::string& env = "") {
    TempDir dir;
    const auto out = dir.path() / "out", err = dir.path() / "err";
    // The two log variables are cleared first, so settings in the tester's own shell cannot change
    // the expected lines; `env` then sets them anew. It goes in unquoted so that it may hold
    // several assignments, which means a value with spaces must bring its own quotes.
    const std::string command = "env -u LEXAVO_LOG_PATH -u LEXAVO_LOG_LEVEL " + env + " '" + c_client_path().string() +
                                "' " + args + " > '" + out.string() + "' 2> '" + err.string() + "'";
    Run run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be extracted before
    // a test can compare it.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.answers = lines_of(out);
    run.log_lines = lines_of(err);
    return run;
}

std::string client_args(const std::string& options, const std::string& type, const std::string& fixture) {
    // The client takes its options first, then library, type and document. Both paths are quoted
    // for the shell; the options and the type are not.
    return options + " '" + library_path().string() + "' " + type + " '" + fixture_path(fixture).string() + "'";
}

// A log line: local time with milliseconds, thread, level, source, message.
std::string line(const std::string& level, const std::string& source, const std::string& message) {
    // The result is a regular expression and `message` is inserted unescaped, so callers escape
    // dots and other special characters themselves.
    return R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[[^]]*\] \[)" + level + R"(\] )" +
           source + " - " + message;
}

// These names are also patterns, with their dots escaped for use in line().
const std::string kDispatch = R"(org\.lexavo\.service\.FileParserFactoryService)";
const std::string kEntry = R"(org\.lexavo\.Application)";
// A random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a or b.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

TEST(EntryCInterface, RefusedTypesAnswerEmptyTextAfterTheirLogLines) {
    struct Case {
        std::string options, type, message;
        std::vector<std::string> extra;  // lines before "Analysis failed"
    };
    // "PNG" is reported under its family name, image, yet the word "image" itself is an
    // unsupported type. With -n the message is just "null", and the type word passed does not
    // appear.
    const Case cases[] = {
        {"", "xyz", "Not supported document type xyz", {}},
        {"", "image", "Not supported document type image", {}},
        {"",
         "md",
         "md file is not supported yet\\.",
         {line("ERROR", kDispatch, "Operation not available for this format")}},
        {"",
         "PNG",
         "image file is not supported yet\\.",
         {line("ERROR", kDispatch, "Media content processing not available")}},
        {"-n", "ignored", "null", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto run = run_client(client_args(c.options, c.type, "pdf/base14.pdf"));
        // A refused document is no failure of the process: the client still exits with 0 and
        // prints one empty answer.
        ASSERT_EQ(run.status, 0);
        EXPECT_THAT(run.answers, ElementsAre(""));
        // The log in order: for xyz four lines, for md five, since its extra line comes between
        // the first and "Analysis failed".
        std::vector<std::string> expected = {line("INFO", kDispatch, "Content analysis initiated")};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        expected.push_back(line("ERROR", kDispatch, "Analysis failed: " + c.message));
        expected.push_back(line("ERROR", kEntry, "Exception in parseFile"));
        // The closing line names the failure without the time, thread and level prefix.
        expected.push_back("ParseFailure: " + c.message);
        // Must stop the test on a mismatch, because the loop below indexes the log by the expected
        // count.
        ASSERT_EQ(run.log_lines.size(), expected.size()) << ::testing::PrintToString(run.log_lines);
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_THAT(run.log_lines[i], MatchesRegex(expected[i]));
    }
}

TEST(EntryCInterface, EmptyPdfAnswersUnknownDocument) {
    // The fixture itself has text; the zero length is what makes the document empty.
    const auto run = run_client(client_args("-l 0", "pdf", "pdf/base14.pdf"));
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.answers.size(), 1u);
    // Matched as a pattern because the id differs on every run; the braces are escaped for the
    // same reason.
    EXPECT_THAT(
        run.answers[0],
        MatchesRegex(R"(\{"docType":"unknown","paragraphs":null,"autoNumbering":false,"docId":")" + kUuid + R"("\})"));
    EXPECT_THAT(run.log_lines,
                ElementsAre(MatchesRegex(line("INFO", kDispatch, "Content analysis initiated")),
                            MatchesRegex(line("INFO", kDispatch, "Document processing initiated")),
                            MatchesRegex(line("ERROR", kDispatch, "Document processing error: the document is empty")),
                            "PdfProcessingFailure: the document is empty"));
}

TEST(EntryCInterface, NegativeLengthAnswersEmptyText) {
    const auto run = run_client(client_args("-l -1", "pdf", "pdf/base14.pdf"));
    ASSERT_EQ(run.status, 0);
    EXPECT_THAT(run.answers, ElementsAre(""));
    // No "Content analysis initiated" line appears: the length is refused at the entry, before
    // dispatch begins.
    EXPECT_THAT(run.log_lines,
                ElementsAre(MatchesRegex(line("ERROR", kEntry, "Exception in parseFile")), "InvalidLength: -1"));
}

TEST(EntryCInterface, TypeWordIgnoresLetterCase) {
    const auto lower = run_client(client_args("", "pdf", "pdf/base14.pdf"));
    const auto upper = run_client(client_args("", "PDF", "pdf/base14.pdf"));
    ASSERT_EQ(lower.answers.size(), 1u);
    ASSERT_EQ(upper.answers.size(), 1u);
    // The id is cut out before the answers are compared, as it is the one part expected to differ.
    const std::regex id("\"docId\":\"[^\"]*\"");
    EXPECT_NE(lower.answers[0], upper.answers[0]) << "every parse gets its own id";
    EXPECT_EQ(std::regex_replace(lower.answers[0], id, ""), std::regex_replace(upper.answers[0], id, ""));
    EXPECT_THAT(upper.answers[0],
                ::testing::StartsWith(
                    R"({"docType":"pdf","paragraphs":[{"type":"paragraph","text":"Hello world, plain text.")"));
}

TEST(EntryCInterface, FourConcurrentParsesAllSucceed) {
    const auto run = run_client(client_args("-t 4", "pdf", "pdf/ranges.pdf"));
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.answers.size(), 4u);
    const std::regex id("\"docId\":\"[^\"]*\"");
    for (const auto& answer : run.answers) {
        EXPECT_THAT(answer, ::testing::HasSubstr("\"docType\":\"pdf\""));
        EXPECT_THAT(answer, ::testing::HasSubstr("\"text\":\"Page 10 text\""));
        // Every answer is held against the first, so a parse that mixed in another's state would
        // show up here.
        EXPECT_EQ(std::regex_replace(answer, id, ""), std::regex_replace(run.answers[0], id, ""));
    }
}

TEST(EntryCInterface, NullThreadHandleEndsTheProcess) {
    const auto run = run_client(client_args("-z", "pdf", "pdf/base14.pdf"));
    // The status equals the code in the message. Here the whole process ends, where other bad
    // input gets an empty answer.
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.log_lines,
                ElementsAre("Fatal error: Failed to enter the specified IsolateThread context. (code 2)"));
}

TEST(EntryCInterface, LogSettingsComeFromTheEnvironment) {
    TempDir dir;
    const auto log = dir.path() / "fendrel.log";
    const auto to_file = run_client(client_args("", "xyz", "pdf/base14.pdf"), "LEXAVO_LOG_PATH='" + log.string() + "'");
    EXPECT_TRUE(to_file.log_lines.empty());
    // The same four lines an unsupported type writes to standard error by default, now all in the
    // file.
    EXPECT_EQ(lines_of(log).size(), 4u);

    struct Case {
        std::string env;
        bool debug_written;
    };
    // The level is accepted in either letter case but not with blanks around it: the inner quotes
    // keep the spaces in the value, and debug lines then stay off. In the last case the path
    // "stdout" must still send the log to standard error.
    for (const auto& c : {Case{"LEXAVO_LOG_LEVEL=DEBUG", true}, Case{"LEXAVO_LOG_LEVEL=' debug '", false},
                          Case{"LEXAVO_LOG_PATH=stdout LEXAVO_LOG_LEVEL=debug", true}}) {
        SCOPED_TRACE(c.env);
        const auto run = run_client(client_args("", "pdf", "pdf/ranges.pdf"), c.env);
        const bool debug = std::any_of(run.log_lines.begin(), run.log_lines.end(), [](const std::string& l) {
            // This line is written at debug level, so finding it shows that the level took effect.
            return l.find("[DEBUG] org.lexavo.service.PdfParserService - Worker 0 initialized") != std::string::npos;
        });
        EXPECT_EQ(debug, c.debug_written);
        EXPECT_FALSE(run.log_lines.empty()) << "the log goes to standard error";
        ASSERT_EQ(run.answers.size(), 1u) << "standard output holds only the answer";
    }
    // Off silences errors too; the same run otherwise logs four lines.
    const auto off = run_client(client_args("", "xyz", "pdf/base14.pdf"), "LEXAVO_LOG_LEVEL=off");
    EXPECT_TRUE(off.log_lines.empty());

    // The directory "missing" is not created, so the log file cannot be opened.
    const auto unopenable = (dir.path() / "missing" / "fendrel.log").string();
    const auto fallback = run_client(client_args("", "xyz", "pdf/base14.pdf"), "LEXAVO_LOG_PATH='" + unopenable + "'");
    // One notice about the fallback, then the usual four lines.
    ASSERT_EQ(fallback.log_lines.size(), 5u);
    // Compared exactly, not as a pattern, since the path may hold characters special to regular
    // expressions.
    EXPECT_EQ(fallback.log_lines[0], "Could not open [" + unopenable + "]. Defaulting to System.err");
    EXPECT_THAT(fallback.log_lines[1], MatchesRegex(line("INFO", kDispatch, "Content analysis initiated")));
}

}  // namespace
}  // namespace libfendrel::testing
