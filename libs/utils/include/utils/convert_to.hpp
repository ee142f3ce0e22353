#pragma once
// Converts office documents to PDF or XLSX by running LibreOffice headless as a
// child process: no shell, a profile folder of its own per run, a memory limit, a
// time-out after which the process group is killed, and success only with a non-empty
// result file.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "utils/charset.hpp"
#include "utils/fault.hpp"

namespace utils::convert_to {

// Environment variable naming the soffice executable, and its default.
inline constexpr std::string_view kExecutableVariable = "SOFFICE_PATH";
inline constexpr std::string_view kDefaultExecutable = "/usr/bin/soffice";

enum class ErrorKind { NotFound, Other };

// Whose failure it is: the program's own, the file's (Input: what it holds: damaged,
// locked, no text, characters no font has), a setting's (SOFFICE_PATH names no office
// suite), the suite's (Away: it ended before its work was done), or the time-out's (the
// suite did not finish in time).
using Fault = utils::Fault;

struct Error {
  ErrorKind kind;
  std::string message;  // for the log: paths and the office suite's own output
  std::string summary;  // what a client may be told: neither paths nor the suite's output
  Fault fault = Fault::Program;
};

// What the input holds. Text (plain, Markdown, CSV) is first read in whatever encoding
// its bytes are (utils::charset::decode_text_file) and handed over as UTF-8, so the
// office suite never guesses an encoding; bytes that are no text, and a text without
// any, fail the conversion. A CSV is split at the separator its records show (comma,
// semicolon or tab), and a text's PDF must hold every character of the text (one no
// installed font has is kept when the PDF's text holds it).
enum class Source { Document, Text };

// How long one conversion may run before the suite is stopped.
inline constexpr std::chrono::seconds kDefaultTimeout{300};

struct Options {
  std::chrono::milliseconds timeout{kDefaultTimeout};
  // The data segment of the converter and of every process it starts: a document that
  // would take more ends that conversion, not the machine's memory.
  std::uint64_t memory_limit_bytes = 2ull << 30;
  std::string download_page = "https://www.libreoffice.org/download/download-libreoffice/";
};

class LibreOffice {
 public:
  // The converter at SOFFICE_PATH (default /usr/bin/soffice).
  static LibreOffice create(Options options = {});
  explicit LibreOffice(std::string executable_path, Options options = {});

  const std::string& executable_path() const { return executable_path_; }

  // Succeeds when an entry exists at `path` (symbolic links followed).
  tl::expected<void, Error> check_libreoffice_installed(const std::string& path) const;

  // Writes <output_dir>/<input stem>.pdf (or .xlsx). `stop` ends a running conversion.
  tl::expected<void, Error> convert_to_pdf(const std::string& input_path, const std::string& output_dir,
                                           std::stop_token stop = {}, Source source = Source::Document) const;
  tl::expected<void, Error> convert_to_xlsx(const std::string& input_path, const std::string& output_dir,
                                            std::stop_token stop = {}, Source source = Source::Document) const;
  // As above with Source::Text, for a text whose bytes the caller has read already: the
  // file at `input_path` is not read again (it still names the result).
  tl::expected<void, Error> convert_text_to_pdf(const std::string& input_path, std::string_view bytes,
                                                const std::string& output_dir, std::stop_token stop = {}) const;
  tl::expected<void, Error> convert_text_to_xlsx(const std::string& input_path, std::string_view bytes,
                                                 const std::string& output_dir, std::stop_token stop = {}) const;

  // The one dispatch of every road: a PDF, or a workbook for a CSV (`xlsx`), of a text
  // whose bytes the caller has read and decoded (`text`: charset::decode_text_file, once
  // for this and whatever else reads the text), else of the file at `input_path` read as
  // a document, whose kind the caller has judged already (office::why_unreadable), so
  // that its package is not inflated for that once more.
  tl::expected<void, Error> convert_copy(const std::string& input_path, bool xlsx, const charset::DecodedText* text,
                                         const std::string& output_dir, std::stop_token stop = {}) const;

  // The program's end: every running conversion is stopped (its converter's processes
  // killed, its temporary copies removed) and none starts any more. Returns once the
  // running ones have ended, at most after `limit`.
  static void stop_all(std::chrono::milliseconds limit);

  // <output_dir>/<stem of input_path><extension>, as the converter names its result.
  static std::string expected_output_path(std::string_view input_path, std::string_view output_dir,
                                          std::string_view extension);

 private:
  struct Target;
  // The conversion to a workbook or to PDF, of a document or of a plain text.
  static Target target_of(bool xlsx, bool text);
  tl::expected<void, Error> convert(const Target& target, const std::string& input_path, const std::string& output_dir,
                                    std::stop_token stop) const;
  tl::expected<void, Error> convert_text(const Target& target, const std::string& input_path,
                                         const std::string& output_dir, std::stop_token stop) const;
  tl::expected<void, Error> convert_read_text(const Target& target, const std::string& input_path,
                                              std::string_view bytes, const std::string& output_dir,
                                              std::stop_token stop) const;
  tl::expected<void, Error> convert_decoded_text(const Target& target, const std::string& input_path,
                                                 const charset::DecodedText& text, const std::string& output_dir,
                                                 std::stop_token stop) const;

  std::string executable_path_;
  Options options_;
};

}  // namespace utils::convert_to
