#include "office_copy.hpp"

#include "file_writes.hpp"
#include "server/fault.hpp"
#include "tracing/tracing.hpp"
#include "utils/str.hpp"

namespace server::routers::knowledge_documents::upload::single {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "server::routers::knowledge_documents::upload::single";

// A folder of one conversion beside its target, removed with its contents at the end.
class OwnFolder {
 public:
  explicit OwnFolder(const fs::path& beside)
      : path_(beside / ("." + std::to_string(utils::str::IdGenerator::generate_id()) + ".converting")) {}
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  ~OwnFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) TRACE_WARN(kTarget, "Failed to remove the conversion folder {}: {}", path_.string(), ec.message());
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

tl::expected<bool, ConversionFailure> convert_copy(const std::string& bytes, const fs::path& name,
                                                   const fs::path& target, bool xlsx,
                                                   const utils::charset::DecodedText* text) {
  const OwnFolder own(target.parent_path());
  const fs::path in = own.path() / "in";
  const fs::path out = own.path() / "out";
  std::error_code ec;
  fs::create_directories(in, ec);
  if (!ec) fs::create_directories(out, ec);
  const fs::path input = in / name;
  if (ec) return tl::unexpected(ConversionFailure{"", ec});
  if (auto written = write_whole(input, bytes); !written) return tl::unexpected(ConversionFailure{"", written.error()});
  auto office = utils::convert_to::LibreOffice::create();
  // A text goes over as the bytes at hand; the copy written above still names the result.
  auto done = office.convert_copy(input.string(), xlsx, text, out.string());
  // The converter's paths and output go to the log only; the caller is told neither.
  if (!done)
    return tl::unexpected(ConversionFailure{done.error().summary, {}, done.error().message, done.error().fault});
  const fs::path result =
      utils::convert_to::LibreOffice::expected_output_path(input.string(), out.string(), xlsx ? ".xlsx" : ".pdf");
  auto linked = link_new(result, target);
  if (!linked) return tl::unexpected(ConversionFailure{"", linked.error()});
  return *linked;
}

RoadStop conversion_stop(const ConversionFailure& failure) {
  if (failure.fault == utils::Fault::Program) return RoadStop(failure.summary).because(failure.detail);
  return RoadStop::rejected(server::fault_status(failure.fault), failure.summary).because(failure.detail);
}

}  // namespace server::routers::knowledge_documents::upload::single
