#include "utils/convert_to.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "child_process.hpp"
#include "conversions.hpp"
#include "office_properties.hpp"
#include "utils/csv_reader.hpp"
#include "font_coverage.hpp"
#include "tracing/tracing.hpp"
#include "utils/charset.hpp"
#include "utils/debug_text.hpp"
#include "utils/office_container.hpp"
#include "utils/office_kind.hpp"
#include "utils/pdf_text.hpp"
#include "utils/utf8.hpp"

namespace utils::convert_to {

constexpr const char* kTarget = "utils::convert_to";
// The import filter of UTF-8 text; a CSV's ("CSV") takes its separator from the text.
constexpr const char* kTextFilter = "Text (encoded):UTF8";
namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec) && !ec;
}

std::string file_url(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::optional<fs::file_time_type> modified_at(const std::string& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

// A non-empty regular file that did not exist, or changed, since `before`.
bool written_since(const std::string& path, const std::optional<fs::file_time_type>& before) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0) return false;
  return !before || modified_at(path) != before;
}

// What is wrong with a document the suite cannot open, told before it runs.
std::optional<std::string> unopenable(const std::string& input_path) {
  std::error_code ec;
  if (fs::file_size(input_path, ec) == 0 && !ec) return std::string("the file is empty");
  return office::not_of_its_kind(input_path);
}

std::string bracketed(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + debug_text::quote(args[i]);
  return out + "]";
}

// A folder of the run's own (its profile, a text's UTF-8 copy), so concurrent runs
// never share one; removed with its contents when the run ends.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name_pattern) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / name_pattern).string();
    if (ec) pattern = "/tmp/" + name_pattern;
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A character no installed font has may still reach the PDF (the suite draws a box whose
// text is the character), or be lost there, or be written as another such character:
// the PDF's text tells. A text that lost any is refused, naming what it lost, and its
// result removed; one that kept them all is converted as it is.
tl::expected<void, Error> check_characters_kept(std::string_view text, const std::u32string& unfonted,
                                                const std::string& pdf, const std::string& input_path) {
  // A character the suite drew as a box is still the PDF's where it marked the box with it.
  auto written = pdf::text_of_file(pdf);
  if (auto marked = pdf::marked_texts_of_file(pdf); written && marked) *written += *marked;
  const std::u32string lost = written ? font_coverage::fewer_in(text, *written, unfonted) : unfonted;
  if (lost.empty()) return {};
  std::error_code ec;
  fs::remove(pdf, ec);
  constexpr std::size_t kNamed = 5;
  std::string named;
  for (std::size_t i = 0; i < lost.size() && i < kNamed; ++i) {
    if (i) named += ", ";
    utf8::append_code_point(named, lost[i]);
    named += fmt::format(" U+{:04X}", static_cast<std::uint32_t>(lost[i]));
  }
  if (lost.size() > kNamed) named += ", …";
  const std::string summary = fmt::format(
      "The text could not be converted whole: no installed font has {} of its characters ({}); install a font for "
      "their script and add it again",
      lost.size(), named);
  // A verdict on the file: its caller logs it once, with the document it belongs to.
  TRACE_DEBUG(kTarget, "{}: {}", input_path, summary);
  return tl::unexpected(Error{ErrorKind::Other, input_path + ": " + summary, summary, Fault::Input});
}

// A conversion asked for once the program has begun to end.
Error refused_at_the_end(const std::string& input_path) {
  const std::string summary = "Conversion failed: the program is stopping";
  TRACE_WARN(kTarget, "{}: {}", summary, input_path);
  return Error{ErrorKind::Other, summary + " (" + input_path + ")", summary};
}

}  // namespace

struct LibreOffice::Target {
  std::string_view format;     // argument of --convert-to
  std::string_view extension;  // of the result file
  bool pdf;                    // the PDF conversion logs every step
  std::string text_filter = {};  // import filter of UTF-8 text, given by --infilter
  bool judged = false;           // the caller has judged the document's kind already
};

LibreOffice::Target LibreOffice::target_of(bool xlsx, bool text) {
  // A text's separator is found in the text (convert_read_text); double-quoted, charset UTF-8 (76).
  if (text) return xlsx ? Target{"xlsx", ".xlsx", false, "CSV"} : Target{"pdf", ".pdf", true, kTextFilter};
  return xlsx ? Target{"xlsx", ".xlsx", false} : Target{"pdf", ".pdf", true};
}

LibreOffice LibreOffice::create(Options options) {
  const char* configured = std::getenv(std::string(kExecutableVariable).c_str());
  std::string path = configured && *configured ? configured : std::string(kDefaultExecutable);
  TRACE_DEBUG(kTarget, "Initializing LibreOffice converter with default path: {}", path);
  // A missing suite is told by each conversion's error, which its caller logs once.
  return LibreOffice(std::move(path), std::move(options));
}

LibreOffice::LibreOffice(std::string executable_path, Options options)
    : executable_path_(std::move(executable_path)), options_(std::move(options)) {}

tl::expected<void, Error> LibreOffice::check_libreoffice_installed(const std::string& path) const {
  if (exists(path)) return {};
  // The setting that names the executable, for an office suite installed elsewhere.
  const std::string setting = fmt::format(" If it is installed elsewhere, set {} to its soffice program", kExecutableVariable);
  TRACE_DEBUG(kTarget, "LibreOffice executable not found at {}.{}.", path, setting);
  const std::string text = "LibreOffice executable not found. Please install LibreOffice first. Visit " +
                           options_.download_page + " to download." + setting;
  return tl::unexpected(Error{ErrorKind::NotFound, text + " (looked for " + path + ").", text + ".", Fault::Setting});
}

std::string LibreOffice::expected_output_path(std::string_view input_path, std::string_view output_dir,
                                              std::string_view extension) {
  std::string_view name = input_path;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string_view stem;
  if (name != "." && name != ".." && name != "/") {
    const auto dot = name.rfind('.');
    stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  }
  return (fs::path(std::string(output_dir)) / (utf8::lossy(stem) + std::string(extension))).string();
}

void LibreOffice::stop_all(std::chrono::milliseconds limit) {
  if (!conversions::stop_all(limit))
    TRACE_WARN(kTarget, "conversions still running {} ms after they were stopped", limit.count());
}

tl::expected<void, Error> LibreOffice::convert_to_pdf(const std::string& input_path, const std::string& output_dir,
                                                      std::stop_token stop, Source source) const {
  conversions::Entry running(std::move(stop));
  if (running.refused()) return tl::unexpected(refused_at_the_end(input_path));
  if (source == Source::Text) return convert_text(target_of(false, true), input_path, output_dir, running.token());
  return convert(target_of(false, false), input_path, output_dir, running.token());
}

tl::expected<void, Error> LibreOffice::convert_to_xlsx(const std::string& input_path, const std::string& output_dir,
                                                       std::stop_token stop, Source source) const {
  conversions::Entry running(std::move(stop));
  if (running.refused()) return tl::unexpected(refused_at_the_end(input_path));
  if (source == Source::Text) return convert_text(target_of(true, true), input_path, output_dir, running.token());
  return convert(target_of(true, false), input_path, output_dir, running.token());
}

tl::expected<void, Error> LibreOffice::convert_text_to_pdf(const std::string& input_path, std::string_view bytes,
                                                           const std::string& output_dir, std::stop_token stop) const {
  conversions::Entry running(std::move(stop));
  if (running.refused()) return tl::unexpected(refused_at_the_end(input_path));
  return convert_read_text(target_of(false, true), input_path, bytes, output_dir, running.token());
}

tl::expected<void, Error> LibreOffice::convert_text_to_xlsx(const std::string& input_path, std::string_view bytes,
                                                            const std::string& output_dir, std::stop_token stop) const {
  conversions::Entry running(std::move(stop));
  if (running.refused()) return tl::unexpected(refused_at_the_end(input_path));
  return convert_read_text(target_of(true, true), input_path, bytes, output_dir, running.token());
}

tl::expected<void, Error> LibreOffice::convert_copy(const std::string& input_path, bool xlsx,
                                                    const charset::DecodedText* text, const std::string& output_dir,
                                                    std::stop_token stop) const {
  conversions::Entry running(std::move(stop));
  if (running.refused()) return tl::unexpected(refused_at_the_end(input_path));
  if (!text) {
    Target target = target_of(xlsx, false);
    target.judged = true;
    return convert(target, input_path, output_dir, running.token());
  }
  return convert_decoded_text(target_of(xlsx, true), input_path, *text, output_dir, running.token());
}

tl::expected<void, Error> LibreOffice::convert_text(const Target& target, const std::string& input_path,
                                                    const std::string& output_dir, std::stop_token stop) const {
  std::ifstream in(input_path, std::ios::binary);
  // A missing input is reported as for any other conversion.
  if (!in) return convert(Target{target.format, target.extension, target.pdf}, input_path, output_dir, stop);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return convert_read_text(target, input_path, bytes.view(), output_dir, std::move(stop));
}

tl::expected<void, Error> LibreOffice::convert_read_text(const Target& target, const std::string& input_path,
                                                         std::string_view bytes, const std::string& output_dir,
                                                         std::stop_token stop) const {
  return convert_decoded_text(target, input_path, charset::decode_text_file(bytes), output_dir, std::move(stop));
}

tl::expected<void, Error> LibreOffice::convert_decoded_text(const Target& target, const std::string& input_path,
                                                            const charset::DecodedText& text,
                                                            const std::string& output_dir, std::stop_token stop) const {
  if (!text) {
    const std::string summary = "The text could not be read: " + text.error() + ". Save it as UTF-8 and add it again.";
    TRACE_DEBUG(kTarget, "{}: {}", input_path, summary);
    return tl::unexpected(Error{ErrorKind::Other, input_path + ": " + summary, summary, Fault::Input});
  }
  if (utf8::is_blank(*text)) {
    const std::string summary = text->empty() ? "The text is empty: the file holds no characters"
                                              : "The text is blank: it holds only spaces and line breaks";
    TRACE_DEBUG(kTarget, "{}: {}", input_path, summary);
    return tl::unexpected(Error{ErrorKind::Other, input_path + ": " + summary, summary, Fault::Input});
  }
  const std::u32string unfonted = target.pdf ? font_coverage::uncovered_characters(*text) : std::u32string();
  Target filled = target;
  if (filled.text_filter == "CSV")
    filled.text_filter = fmt::format("CSV:{},34,76", static_cast<int>(csv::separator_of(*text)));
  // The UTF-8 copy keeps the file's name, so the result is named as the input's would be.
  TempFolder copy_folder("lo-text-XXXXXX");
  const fs::path copy = copy_folder.path() / fs::path(input_path).filename();
  bool written = false;
  if (!copy_folder.path().empty()) {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    written = static_cast<bool>(out);
  }
  if (!written) {
    const std::string summary = "Conversion failed: the text could not be prepared for the office suite";
    TRACE_ERROR(kTarget, "{} (writing {})", summary, copy.string());
    return tl::unexpected(Error{ErrorKind::Other, summary + " (writing " + copy.string() + ")", summary});
  }
  auto converted = convert(filled, copy.string(), output_dir, std::move(stop));
  if (!converted || unfonted.empty()) return converted;
  return check_characters_kept(*text, unfonted, expected_output_path(input_path, output_dir, target.extension),
                               input_path);
}

tl::expected<void, Error> LibreOffice::convert(const Target& target, const std::string& input_path,
                                               const std::string& output_dir, std::stop_token stop) const {
  if (target.pdf) {
    TRACE_INFO(kTarget, "Starting PDF conversion for file: {}", input_path);
    TRACE_DEBUG(kTarget, "Checking LibreOffice installation at path: {}", executable_path_);
  }
  if (auto installed = check_libreoffice_installed(executable_path_); !installed) return installed;
  if (!exists(input_path)) {
    if (target.pdf) TRACE_ERROR(kTarget, "Input file not found at path: {}", input_path);
    return tl::unexpected(Error{ErrorKind::NotFound, "Input file not found: " + input_path, "Input file not found"});
  }
  if (target.pdf) TRACE_DEBUG(kTarget, "Validated input file exists at: {}", input_path);
  // The suite cannot open a file saved with a password; it would only write nothing.
  if (!target.judged && office::container_of_file(input_path) == office::Container::Encrypted) {
    const std::string summary =
        "Conversion failed: the file is protected by a password; remove the password and add it again";
    // Verdicts on the file: its caller logs them once, with the document they belong to.
    TRACE_DEBUG(kTarget, "{}: {}", summary, input_path);
    return tl::unexpected(Error{ErrorKind::Other, summary + " (" + input_path + ")", summary, Fault::Input});
  }
  if (auto wrong = target.judged ? std::nullopt : unopenable(input_path)) {
    const std::string summary = "Conversion failed: " + *wrong;
    TRACE_DEBUG(kTarget, "{}: {}", summary, input_path);
    return tl::unexpected(Error{ErrorKind::Other, summary + " (" + input_path + ")", summary, Fault::Input});
  }
  if (!exists(output_dir)) {
    if (target.pdf) TRACE_ERROR(kTarget, "Output directory not found at path: {}", output_dir);
    return tl::unexpected(
        Error{ErrorKind::NotFound, "Output directory not found: " + output_dir, "Output directory not found"});
  }
  if (target.pdf) TRACE_DEBUG(kTarget, "Validated output directory exists at: {}", output_dir);

  const std::string output = expected_output_path(input_path, output_dir, target.extension);
  if (target.pdf) {
    TRACE_INFO(kTarget, "Will save converted PDF to: {}", output);
  } else {
    TRACE_DEBUG(kTarget, "Starting document conversion from {} to {}", debug_text::quote(input_path),
                debug_text::quote(output));
  }

  TempFolder profile("lo-XXXXXX");
  // A package whose properties part is not XML stops the suite, though every word of it
  // reads: a copy of the same name with empty properties is converted instead.
  std::string source = input_path;
  if (office::properties::garbled(input_path)) {
    TRACE_WARN(kTarget, "{}: its properties (docProps/core.xml) are not XML and are left out", input_path);
    const fs::path copy = profile.path() / "without-properties" / fs::path(input_path).filename();
    std::error_code made;
    fs::create_directories(copy.parent_path(), made);
    if (!made && office::properties::copy_without(input_path, copy.string())) source = copy.string();
  }
  std::vector<std::string> args = {"-env:UserInstallation=" + file_url(profile.path()), "--headless"};
  if (!target.text_filter.empty()) args.push_back("--infilter=" + std::string(target.text_filter));
  for (std::string arg : {std::string("--convert-to"), std::string(target.format), std::string("--outdir"), output_dir,
                          source})
    args.push_back(std::move(arg));
  if (target.pdf) TRACE_DEBUG(kTarget, "Executing LibreOffice with args: {}", bracketed(args));

  std::vector<std::string> argv{executable_path_};
  argv.insert(argv.end(), args.begin(), args.end());
  // A result left by an earlier run must not pass for this one's.
  const auto before = modified_at(output);
  // The converter's own temporary files stay in the run's folder, and go with it even when
  // the converter is killed.
  const fs::path converter_temp = profile.path() / "tmp";
  std::error_code temp_error;
  if (!profile.path().empty()) fs::create_directory(converter_temp, temp_error);
  const auto run = profile.path().empty() || temp_error
                       ? process::RunResult{std::nullopt, "cannot create a profile folder"}
                       : process::run(argv, options_.timeout, std::move(stop), options_.memory_limit_bytes,
                                      converter_temp.string());
  if (run.not_startable) {
    // The setting names something the system will not run: its owner's to mend, told once by the caller.
    const std::string summary = fmt::format(
        "The office suite named by {} could not be started ({}): set {} to the soffice program of an installed "
        "LibreOffice",
        kExecutableVariable, run.system_error, kExecutableVariable);
    return tl::unexpected(Error{ErrorKind::Other, summary + " (" + executable_path_ + ")", summary, Fault::Setting});
  }
  if (!run.outcome) {
    TRACE_ERROR(kTarget, "Failed to execute LibreOffice command: {}", run.system_error);
    return tl::unexpected(Error{ErrorKind::Other,
                                "Failed to execute LibreOffice command: " + run.system_error +
                                    ". Please ensure LibreOffice is properly installed.",
                                "Failed to execute LibreOffice command. Please ensure LibreOffice is properly installed."});
  }
  if (target.pdf) TRACE_DEBUG(kTarget, "LibreOffice command completed");

  const auto& outcome = *run.outcome;
  std::optional<std::string> failure;
  std::string summary = "Conversion failed";
  // What the suite could not do with the file is the file's, unless said otherwise.
  Fault fault = Fault::Input;
  if (outcome.timed_out) {
    failure = fmt::format("LibreOffice did not finish within {:g} seconds and was stopped",
                          std::chrono::duration<double>(options_.timeout).count());
    summary += ": " + *failure + "; split the file into smaller files and add them again";
    fault = Fault::TimedOut;
  } else if (outcome.stopped) {
    failure = "the conversion was cancelled";
    summary += ": " + *failure;
    fault = Fault::Program;
  } else if (outcome.signal == SIGKILL || outcome.signal == SIGTERM) {
    // Killed from outside (by the system or an operator), not ended by the file.
    failure = fmt::format("LibreOffice was ended by signal {} before it finished", *outcome.signal);
    summary += ": the office suite was ended before it finished; " + std::string(kRepeatSoon);
    fault = Fault::Away;
  } else if (outcome.exit_code != 0) {
    failure = utf8::lossy(outcome.standard_error);
  } else if (!written_since(output, before)) {
    failure = "LibreOffice wrote no output file " + output;
    if (!outcome.standard_error.empty()) *failure += ": " + utf8::lossy(outcome.standard_error);
    // The suite says what it converts, or why it could not; a program that says nothing
    // and writes nothing is no office suite.
    const bool silent = outcome.standard_error.empty() && !outcome.wrote_standard_output;
    if (silent) {
      summary += fmt::format(
          ": LibreOffice wrote no output file, and the program {} names said nothing: set {} to the soffice program "
          "of an installed LibreOffice",
          kExecutableVariable, kExecutableVariable);
      fault = Fault::Setting;
    } else {
      // The suite says so when it could not open the file at all.
      summary += outcome.standard_error.find("source file could not be loaded") != std::string::npos
                     ? ": " + office::damaged_text(input_path)
                     : std::string(": LibreOffice wrote no output file");
    }
  }
  if (failure) {
    // The error carries the whole account; its caller logs it once, with its context.
    TRACE_DEBUG(kTarget, "{}{}", target.pdf ? "PDF conversion failed with error: " : "Conversion failed: ", *failure);
    return tl::unexpected(Error{ErrorKind::Other, "Conversion failed: " + *failure, summary, fault});
  }
  if (target.pdf) {
    TRACE_INFO(kTarget, "Successfully converted {} to PDF at {}", input_path, output);
  } else {
    TRACE_INFO(kTarget, "Successfully converted {} to {}", debug_text::quote(input_path), debug_text::quote(output));
  }
  return {};
}

}  // namespace utils::convert_to
