// Routing by type word, the Word container check, and the PDF verdicts: empty
// documents and key-like text.
#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "support/test_paths.hpp"

namespace libfendrel {
namespace {

using testing::fixture_path;
using testing::read_bytes;

TEST(Dispatch, SecretTextIsOneRunOfMixedLettersAndDigits) {
    // The limit is 30 characters: 29 letters and a digit make 30 and count, 28 and a digit make 29
    // and do not. Letters alone or digits alone fail at 30, and a space, a hyphen or a non-ASCII
    // letter spoils longer strings. The literal with the accented letter is split in two because
    // the hex escape would otherwise take the "1" as one more digit.
    const std::pair<std::string, bool> cases[] = {
        {"sk9Xb2Lq7Rt4Vw8Yz1Cd5Fg6Hj3Kmn0P", true},
        {std::string(29, 'a') + "1", true},
        {std::string(28, 'a') + "1", false},
        {std::string(30, 'a'), false},
        {std::string(30, '7'), false},
        {std::string(20, 'a') + " " + std::string(19, '1'), false},
        {std::string(29, 'a') + "1-", false},
        {std::string(29, 'a') + "\xc3\xa9"
                                "1",
         false},
        {"", false},
    };
    for (const auto& [text, secret] : cases) EXPECT_EQ(is_secret_text(text), secret) << text;
}

TEST(Dispatch, OneKeyLineInTenIsRemovedTwoEmptyTheDocument) {
    const auto one = get_paragraphs(read_bytes(fixture_path("pdf/one_secret.pdf")), {"pdf", true, false});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->docType, "pdf");
    // A single key costs only its own line; with two, the document below loses its paragraphs
    // altogether and its type becomes unknown.
    ASSERT_EQ(one->paragraphs->size(), 9u);
    for (const auto& e : *one->paragraphs) EXPECT_NE(e.text, "sk9Xb2Lq7Rt4Vw8Yz1Cd5Fg6Hj3Kmn0P");

    const auto two = get_paragraphs(read_bytes(fixture_path("pdf/two_secrets.pdf")), {"pdf", true, false});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->docType, "unknown");
    EXPECT_FALSE(two->paragraphs);
    EXPECT_FALSE(two->autoNumbering);
}

TEST(Dispatch, PdfVerdicts) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string doc_type;
    };
    // Starts with a PDF header but has no body, so the signature alone must not earn the "pdf"
    // verdict.
    const std::string damaged = "%PDF-1.4\nnot really a document";
    const Case cases[] = {
        {read_bytes(fixture_path("pdf/no_words.pdf")), "unknown"},
        {{}, "unknown"},
        {std::vector<std::uint8_t>(damaged.begin(), damaged.end()), "unknown"},
        {read_bytes(fixture_path("pdf/base14.pdf")), "pdf"},
    };
    for (const auto& c : cases) {
        const auto result = get_paragraphs(c.bytes, {"pdf", true, false});
        // Unreadable or empty PDF input is a verdict, not an error, so a result is expected in
        // each case.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->docType, c.doc_type);
        EXPECT_EQ(result->paragraphs.has_value(), c.doc_type == "pdf");
        // An id is given to unknown documents too: 32 hexadecimal digits and 4 hyphens make 36.
        EXPECT_EQ(result->docId.size(), 36u);
    }
}

TEST(Dispatch, WordContainersNeedBytes) {
    for (const char* type : {"doc", "DOCX"}) {
        const auto result = get_paragraphs({}, {type, true, true});
        // Unlike the empty PDF above, which yields an unknown document, empty Word input is an
        // error.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "The supplied file was empty (zero bytes long)");
    }
}

TEST(Dispatch, AnswerIsTheJsonOfTheResult) {
    const auto bytes = read_bytes(fixture_path("pdf/cropbox.pdf"));
    const auto json = parse_document(bytes, {"Pdf", false, false});
    ASSERT_TRUE(json);
    // The expected prefix is exactly 80 characters long, so the count has to change together with
    // the text.
    EXPECT_EQ(json->substr(0, 80),
              R"({"docType":"pdf","paragraphs":[{"type":"paragraph","text":"Inside the crop box",)");
    EXPECT_NE(json->find(R"("pageHeight":640.0,"pageWidth":450.0)"), std::string::npos);
}

}  // namespace
}  // namespace libfendrel
