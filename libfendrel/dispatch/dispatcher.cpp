#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "log/log.hpp"
#include "model/json_writer.hpp"
#include "pdf/pdf_parser.hpp"

namespace libfendrel {
namespace {

constexpr std::string_view kSource = "org.lexavo.service.FileParserFactoryService";
constexpr std::size_t kSecretRunLength = 30;
constexpr double kSecretShareLimit = 0.1;
constexpr std::array<std::uint8_t, 8> kOle2Signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::array<std::uint8_t, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};

std::string lower_case_us(const std::string& utf8) {
    std::string out;
    icu::UnicodeString::fromUTF8(utf8).toLower(icu::Locale::getUS()).toUTF8String(out);
    return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
bool starts_with(Bytes bytes, const std::array<std::uint8_t, N>& signature) {
    return bytes.size() >= N && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::string new_document_id() {
    std::random_device device;
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const auto word = device();
        for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

bool any_auto_numbering(const std::optional<Elements>& elements) {
    return elements && std::any_of(elements->begin(), elements->end(),
                                   [](const Element& e) { return e.autoNumbering.value_or(false); });
}

std::string_view text_of(const Element& e) { return e.text ? std::string_view(*e.text) : std::string_view(); }

// Every page contributes at least one element, so fewer elements than pages
// means lost pages, and a page count of empty paragraphs means no words at all.
bool is_empty_pdf(const Elements& elements, int page_count) {
    const auto n = static_cast<long long>(elements.size());
    if (page_count > n) return true;
    if (n > page_count) return false;
    return std::all_of(elements.begin(), elements.end(),
                       [](const Element& e) { return e.type == "paragraph" && text_of(e).empty(); });
}

double secret_text_share(const Elements& elements) {
    if (elements.empty()) return 0.0;
    const auto secret =
        std::count_if(elements.begin(), elements.end(), [](const Element& e) { return is_secret_text(text_of(e)); });
    return static_cast<double>(secret) / static_cast<double>(elements.size());
}

std::string failure_text(const ParseFailure& failure) { return failure.message.value_or("null"); }

// "pdf" or "unknown" with the elements: a PDF that cannot be read still answers.
std::pair<std::string, std::optional<Elements>> parse_pdf_document(Bytes document, const std::string& doc_id) {
    const auto log = logger(kSource);
    log->info("Document processing initiated");
    auto parsed = pdf::parse_pdf(document, doc_id);
    if (!parsed) {
        log_failure(*log, spdlog::level::err,
                    fmt::format("Document processing error: {}", failure_text(parsed.error())),
                    "PdfProcessingFailure: " + failure_text(parsed.error()));
        return {"unknown", std::nullopt};
    }
    auto& elements = parsed->elements;
    if (!elements || elements->empty() || is_empty_pdf(*elements, parsed->page_count) ||
        secret_text_share(*elements) > kSecretShareLimit) {
        log->error("Empty document detected, advanced processing not available");
        return {"unknown", std::nullopt};
    }
    std::erase_if(*elements, [](const Element& e) { return is_secret_text(text_of(e)); });
    return {"pdf", std::move(elements)};
}

}  // namespace

bool is_secret_text(std::string_view text) {
    if (text.size() < kSecretRunLength) return false;
    bool digit = false;
    bool letter = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            letter = true;
        } else {
            return false;
        }
    }
    return digit && letter;
}

tl::expected<ParseResult, ParseFailure> get_paragraphs(Bytes document, const FileUrlParam& request) {
    const auto log = logger(kSource);
    ParseResult result;
    result.docId = new_document_id();
    std::string t = request.fileType.value_or("");
    if (equals_ignore_case(t, "doc") || equals_ignore_case(t, "docx")) {
        if (document.empty()) return tl::unexpected(ParseFailure{"The supplied file was empty (zero bytes long)"});
        if (starts_with(document, kOle2Signature)) t = "doc";
        else if (starts_with(document, kZipSignature)) t = "docx";
    }

    WalkResult elements = Elements{};
    if (t == "html") {
        log->info("Markup content analysis initiated");
        elements = parse_html_file(document);
    } else if (t == "md") {
        log->error("Operation not available for this format");
        return tl::unexpected(ParseFailure{"md file is not supported yet."});
    } else if (t == "doc") {
        log->info("Document analysis initiated");
        elements = parse_doc_file(document, result.docId, request);
    } else if (t == "docx") {
        log->info("Enhanced document analysis initiated");
        elements = parse_docx_file(document, result.docId, request);
    } else if (t == "jpg" || t == "jpeg" || t == "png") {
        log->error("Media content processing not available");
        return tl::unexpected(ParseFailure{"image file is not supported yet."});
    } else if (t == "pdf") {
        auto [doc_type, pdf_elements] = parse_pdf_document(document, result.docId);
        result.docType = std::move(doc_type);
        result.paragraphs = std::move(pdf_elements);
        result.autoNumbering = any_auto_numbering(result.paragraphs);
        return result;
    } else {
        return tl::unexpected(ParseFailure{"Not supported document type " + t});
    }
    if (!elements) return tl::unexpected(std::move(elements.error()));
    result.docType = t;
    result.paragraphs = std::move(*elements);
    result.autoNumbering = any_auto_numbering(result.paragraphs);
    return result;
}

tl::expected<std::string, ParseFailure> parse_document(Bytes document, FileUrlParam request) {
    const auto log = logger(kSource);
    log->info("Content analysis initiated");
    auto answer = [&]() -> tl::expected<std::string, ParseFailure> {
        if (!request.fileType) return tl::unexpected(ParseFailure{});
        const bool pdf = equals_ignore_case(*request.fileType, "pdf");
        request.fileType = lower_case_us(*request.fileType);
        request.table = true;
        request.image = !pdf;
        auto result = get_paragraphs(document, request);
        if (!result) return tl::unexpected(std::move(result.error()));
        return to_json(*result);
    }();
    if (!answer) {
        log->error("Analysis failed: {}", failure_text(answer.error()));
        // Only the message travels on, as a fresh failure.
        return tl::unexpected(ParseFailure{answer.error().message});
    }
    return answer;
}

}  // namespace libfendrel
