#include "entry/application.hpp"

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "dispatch/dispatcher.hpp"
#include "log/log.hpp"

namespace libfendrel {
namespace {

constexpr std::string_view kSource = "org.lexavo.Application";

// Reads the type word as UTF-8; each malformed sequence becomes U+FFFD.
std::string read_utf8(const char* text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::string_view in(text);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        std::size_t len = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                                          : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);
        } else if (ok && len == 4) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(b0 == 0xF0 && b1 < 0x90) && !(b0 == 0xF4 && b1 >= 0x90);
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

tl::expected<std::string, std::string> parse(const char* data, int length, const char* file_type) {
    FileUrlParam request;
    if (file_type != nullptr) request.fileType = read_utf8(file_type);
    if (length < 0) return tl::unexpected(fmt::format("InvalidLength: {}", length));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length > 0) std::copy(data, data + length, reinterpret_cast<char*>(bytes.data()));
    auto answer = parse_document(bytes, std::move(request));
    if (!answer) return tl::unexpected("ParseFailure: " + answer.error().message.value_or("null"));
    return std::move(*answer);
}

}  // namespace

std::string parse_file_entry(const char* data, int length, const char* file_type) noexcept {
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
