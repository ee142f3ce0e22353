// JSON strings written by hand must be the bytes nlohmann's dump writes, and text that
// dump refuses must be refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "utils/json_text.hpp"
#include "utils/utf8.hpp"

namespace {

TEST(JsonText, StringsAreWrittenAsNlohmannDumpsThemAndInvalidUtf8IsRefused) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string valid[] = {"",
                               "plain text",
                               "quote \" and backslash \\ and slash /",
                               controls,
                               "del \x7f stays",
                               "<Document>: line\nnext<|im_end|>\n",
                               "caf\xc3\xa9, \xe4\xb8\xad\xe6\x96\x87, \xf0\x9f\x98\x80",
                               std::string("nul \0 inside", 12)};
  for (const auto& text : valid) {
    std::string out = "prefix";
    ASSERT_TRUE(utils::json_text::append_string(out, text)) << nlohmann::json(text).dump();
    EXPECT_EQ(out, "prefix" + nlohmann::json(text).dump());
  }
  const std::string invalid[] = {"\xff", "overlong \xc0\xaf", "surrogate \xed\xa0\x80", "cut \xe4\xb8",
                                 "beyond \xf4\x90\x80\x80", "lone \x80 continuation"};
  for (const auto& text : invalid) {
    std::string out = "prefix";
    EXPECT_FALSE(utils::json_text::append_string(out, text));
    EXPECT_EQ(out, "prefix");
    EXPECT_THROW(nlohmann::json(text).dump(), nlohmann::json::type_error);
  }
}

// Long texts are scanned a block of bytes at a time: a byte to escape, or one outside
// ASCII (valid or not), is found at every place in and around a block.
TEST(JsonText, LongTextsAreWrittenAndRefusedWhereverTheirBytesFall) {
  const std::string escaped[] = {"\"", "\\", "\n", "\x01", "\x1F"};
  const std::string kept[] = {" ", "/", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  const std::string invalid[] = {"\xFF", "\xC3", "\xED\xA0\x80", "\x80"};
  for (std::size_t at = 0; at < 48; ++at) {
    auto around = [&](const std::string& piece) { return std::string(at, 'a') + piece + std::string(48 - at, 'b'); };
    for (const auto* list : {&escaped, &kept})
      for (const auto& piece : *list) {
        const std::string text = around(piece);
        std::string out;
        ASSERT_TRUE(utils::json_text::append_string(out, text)) << at;
        EXPECT_EQ(out, nlohmann::json(text).dump()) << at;
      }
    for (const auto& piece : invalid) {
      std::string out;
      EXPECT_FALSE(utils::json_text::append_string(out, around(piece))) << at;
      EXPECT_EQ(utils::utf8::find_invalid(around(piece)), at) << at;
    }
    EXPECT_FALSE(utils::utf8::find_invalid(around("\xE2\x82\xAC")));
  }
}

}  // namespace
