/*
 * Turns raw C arguments into a parse request and the outcome into one string. parse checks and
 * copies the input, hands it to parse_document and returns either the answer or a description of
 * the failure. parse_file_entry wraps it so that exceptions become descriptions too, which it logs
 * before returning the empty string.
 */
#include "entry/application.hpp"

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "dispatch/dispatcher.hpp"
#include "log/log.hpp"
#include "model/utf8.hpp"

namespace libfendrel {
namespace {

constexpr std::string_view kSource = "org.lexavo.Application";

tl::expected<std::string, std::string> parse(const char* data, int length, const char* file_type) {
    FileUrlParam request;
    // A malformed sequence in the type word reads as U+FFFD.
    if (file_type != nullptr) request.fileType = replace_invalid_utf8(file_type, "\xEF\xBF\xBD");
    // Must come before the cast to size_t, where -1 would become a huge allocation request.
    if (length < 0) return tl::unexpected(fmt::format("InvalidLength: {}", length));
    if (length > 0 && data == nullptr)
        return tl::unexpected(fmt::format("InvalidData: no bytes at the address for {}", length));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // A length of 0 passes even with null data and gives parse_document an empty buffer.
    if (length > 0) std::copy(data, data + length, reinterpret_cast<char*>(bytes.data()));
    auto answer = parse_document(bytes, std::move(request));
    if (!answer) return tl::unexpected("ParseFailure: " + answer.error().message.value_or("null"));
    return std::move(*answer);
}

}  // namespace

std::string parse_file_entry(const char* data, int length, const char* file_type) noexcept {
    // The outer try covers logging itself: an exception from init_logging, logger or log_failure
    // still ends in the empty answer.
    try {
        init_logging();
        const auto log = logger(kSource);
        std::string description;
        try {
            auto answer = parse(data, length, file_type);
            if (answer) return std::move(*answer);
            description = std::move(answer.error());
        } catch (const std::exception& e) {
            description = fmt::format("InternalFailure: {}", e.what());
        } catch (...) {
            description = "InternalFailure";
        }
        log_failure(*log, spdlog::level::err, "Exception in parseFile", description);
    } catch (...) {
        // Nothing left to report to: the answer alone tells the caller.
    }
    return {};
}

}  // namespace libfendrel
