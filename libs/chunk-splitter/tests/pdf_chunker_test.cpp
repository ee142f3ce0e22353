/*
 * Follows a parsed PDF from its JSON tree to text chunks. The reader turns JSON into nodes or an
 * error naming the failing place; the splitter then groups nodes at headings, fills chunks up to a
 * token budget, writes pictures into a folder and keeps the boxes and pages of each text. Title
 * detection and base64 decoding, on which those steps rest, are tested by themselves first. Inputs
 * are either one JSON fixture, altered by the test that needs it, or small nodes built in place.
 * Tests that split use a temporary folder of their own, and the last one also changes the shared
 * configuration.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chunk_splitter/pdf_splitter.hpp"
#include "chunk_splitter/pdf_tree.hpp"
#include "chunk_splitter/title.hpp"
#include "conf/config.hpp"
#include "pdf/base64.hpp"
#include "test_support/config_env.hpp"
#include "test_support/temp_dir.hpp"
#include "utils/str.hpp"

using namespace chunk_splitter::pdf_chunker;
using namespace chunk_splitter::pdf_chunker::pdf_tree;
using chunk_splitter::utils::calculate_text_len;
using chunk_splitter::utils::is_title;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Parses the file anew on each call, so a test may damage its copy without affecting another. A
// file that cannot be opened makes the parse throw, which fails the calling test.
json fixture() {
  std::ifstream in(std::string(CHUNK_SPLITTER_FIXTURES) + "/doc_tree.json");
  return json::parse(in);
}

// Grows the text word by word until it measures at least `tokens`. The result is exact only if the
// last word added lands on the number, so callers that depend on an exact count assert it first. A
// starting text already long enough comes back unchanged.
std::string words(std::size_t tokens, std::string text = "Cells") {
  const char* word = " cell";
  while (::utils::str::calculate_length(text) < tokens) text += word;
  return text;
}

// One box with one page number gives the node a single position. The type goes through
// `from_text`, so the tests name kinds by the same words the JSON uses.
LexavoNode node(std::string text, const char* type) {
  LexavoNode n;
  n.text = std::move(text);
  n.type = NodeType::from_text(type);
  n.stage = "unknown";
  n.positions.bbox = {{1, 2, 3, 4}};
  n.positions.page_no = {0};
  return n;
}

}  // namespace

TEST(TitleDetection, Cases) {
  struct Case {
    const char* text;
    bool title;
  };
  // Several rows differ in one detail to mark a boundary. Six dots before the page number refuse
  // "Introduction" while five leave it a title, and a full-width bracket before 背景 is accepted
  // where the ASCII one is not. A line break between "chapter" and its number also refuses.
  const Case cases[] = {
      {"Introduction", true},
      {"INTRODUCTION to the method", true},
      {"3  Introduction", true},
      {"References", true},
      {"Abstraction layers", true},
      {"Introduction ...... 4", false},
      {"Introduction ..... 4", true},
      {"As shown in chapter 12", true},
      {"Chapter One", false},
      {"chapter\n12", false},
      {"摘要", true},
      {"摘 \t要：本文", true},
      {"研究背景", true},
      {"这是一个很长的句子结论在中间的位置", false},
      {"(背景", false},
      {"（背景", true},
      {"本文方法", false},
      {"方法", true},
      {"第3章 实验", true},
      {"第十二节", true},
      {"Cells divide by mitosis.", false},
  };
  for (const auto& c : cases) {
    auto got = is_title(c.text);
    // Having no answer is different from the answer "not a title", so a failure to judge is caught
    // before the value is compared.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.title) << c.text;
  }
}

// The length counts words, not characters: a hyphen joins two parts into one word, digits count
// for nothing, and Chinese characters count one each.
TEST(TitleDetection, TextLength) {
  EXPECT_EQ(calculate_text_len("well-known"), 1u);
  EXPECT_EQ(calculate_text_len("well known"), 2u);
  EXPECT_EQ(calculate_text_len("2024 12"), 0u);
  EXPECT_EQ(calculate_text_len("研究背景"), 4u);
  EXPECT_EQ(calculate_text_len("caf\xC3\xA9s"), 2u);  // é splits the word
}

TEST(TreeReader, ToleratesOptionalAndUnknownKeysAndBothShapes) {
  auto resp = read_lexavo_resp(fixture());
  ASSERT_TRUE(resp.has_value()) << resp.error();
  EXPECT_TRUE(resp->citation_blocks.empty());
  ASSERT_EQ(resp->tree.size(), 10u);
  EXPECT_TRUE(resp->tree[0].type == NodeKind::SectionText);
  EXPECT_FALSE(resp->tree[0].base64.has_value());
  // The reader accepts three boxes beside two page numbers as they stand. The splitter later pairs
  // boxes with pages, so pieces of this node carry two positions, not three.
  EXPECT_EQ(resp->tree[8].positions.bbox.size(), 3u);
  EXPECT_EQ(resp->tree[8].positions.page_no.size(), 2u);

  // The parser output document: integer boxes, null display values, children, no
  // caption or citation keys.
  json entry = json::parse(R"({"tree": [{"display": {"left": null, "top": null, "right": null, "bottom": null,
      "page_width": null, "page_height": null, "align": null, "bold": null, "font_size": null, "indent": null},
      "positions": {"bbox": [[0, 0, 177, 199]], "page_height": 199, "page_no": [0], "page_width": 177},
      "page_no": 0, "text": "\"ab\" null 2.5", "type": "SECTION-TEXT", "stage": "unknown", "children": []}]})");
  auto doc = read_lexavo_resp(entry);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->tree[0].positions.bbox[0][2], 177.0f);
  EXPECT_FALSE(doc->tree[0].caption_text.has_value());

  // A type that is not among the known spellings is no error. "Title" differs from the known
  // "TITLE" in case, so its text is kept unchanged in `other`.
  json mixed = fixture();
  mixed["tree"][1]["type"] = "Title";
  EXPECT_EQ(read_lexavo_resp(mixed)->tree[1].type.other, "Title");
}

TEST(TreeReader, RefusesBrokenTrees) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string error;
  };
  // Each row breaks a single place and expects the message to lead there by key and index. A whole
  // number out of range is an invalid value (-1), while a number of the wrong kind is an invalid
  // type (1.5).
  const Case cases[] = {
      {"no stage", [](json& j) { j["tree"][2].erase("stage"); }, "tree[2]: missing field `stage`"},
      {"three-number box", [](json& j) { j["tree"][2]["positions"]["bbox"][0] = {1, 2, 3}; },
       "tree[2].positions.bbox[0]: invalid length 3, expected 4 numbers"},
      {"negative page", [](json& j) { j["tree"][2]["page_no"] = -1; },
       "tree[2].page_no: invalid value: integer `-1`, expected u32"},
      {"fractional page", [](json& j) { j["tree"][2]["page_no"] = 1.5; },
       "tree[2].page_no: invalid type: floating point `1.5`, expected u32"},
      {"type not a string", [](json& j) { j["tree"][2]["type"] = 3; },
       "tree[2].type: invalid type: integer `3`, expected a string"},
      {"display value a string", [](json& j) { j["tree"][0]["display"]["top"] = "x"; },
       R"(tree[0].display.top: invalid type: string "x", expected f32)"},
      {"node not a record", [](json& j) { j["tree"][1] = "x"; },
       R"(tree[1]: invalid type: string "x", expected struct LexavoNode)"},
      {"tree not an array", [](json& j) { j["tree"] = json::object(); }, "tree: invalid type: map, expected a sequence"},
      {"no tree", [](json& j) { j.erase("tree"); }, "missing field `tree`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row keeps one row's damage out of the next, so the error can come only
    // from the change just made.
    json j = fixture();
    c.change(j);
    auto got = read_lexavo_resp(j);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    // The stored text, read node by node, says the same.
    auto from_text = read_lexavo_resp_text(j.dump());
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error(), c.error);
  }
}

// A stored tree's text is read a node at a time; what it gives, and what it refuses with
// which words, is what the reading of the whole text gives.
TEST(TreeReader, StoredTextReadNodeByNodeAsAWhole) {
  auto same = [](const LexavoResp& a, const LexavoResp& b) {
    // Unequal lengths return at once, which keeps the index into `b` within range below.
    if (a.tree.size() != b.tree.size() || a.citation_blocks.size() != b.citation_blocks.size()) return false;
    for (std::size_t i = 0; i < a.tree.size(); ++i) {
      const auto &x = a.tree[i], &y = b.tree[i];
      if (x.text != y.text || x.type.kind != y.type.kind || x.type.other != y.type.other || x.stage != y.stage ||
          x.base64 != y.base64 || x.caption_text != y.caption_text || x.page_no != y.page_no ||
          x.positions.bbox != y.positions.bbox || x.positions.page_no != y.positions.page_no ||
          x.display.right != y.display.right)
        return false;
    }
    return true;
  };
  json cited = fixture();
  cited["citation_blocks"] = json::parse(R"([{"bbox": [1, 2, 3, 4], "text": "[1]", "page_no": 0, "dest_page_no": 2,
      "citation_text": "[1]", "reference_text": "A. Author", "page_size": {"page_height": 792, "page_width": 612}}])");
  // Brackets, quotes and commas inside a string must not count as structure. A scan that balanced
  // brackets without tracking strings would end this node too early.
  cited["tree"][3]["text"] = "braces } ] { [ and \"quotes\" inside, a comma: too";
  for (const json& doc : {fixture(), cited}) {
    const auto whole = read_lexavo_resp(doc);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // The compact and the indented form hold the same data, so white space between nodes must make
    // no difference.
    for (const std::string& text : {doc.dump(), doc.dump(2)}) {
      const auto by_nodes = read_lexavo_resp_text(text);
      ASSERT_TRUE(by_nodes.has_value()) << by_nodes.error();
      EXPECT_TRUE(same(*whole, *by_nodes));
    }
  }
  EXPECT_EQ(read_lexavo_resp_text(cited.dump())->citation_blocks.at(0).reference_text, "A. Author");

  // Text that only the whole reading can judge gets its words: a field given twice, text
  // cut short or running on, a stray comma, nesting too deep.
  const std::string good = fixture().dump();
  // The shortened text loses its closing brackets, and the last one opens 600 arrays within each
  // other.
  for (const std::string& text : {std::string(R"({"tree": [], "tree": []})"), good.substr(0, good.size() - 3), good + " x",
                                  std::string(R"({"tree": [1,]})"), std::string(600, '[') + std::string(600, ']')}) {
    SCOPED_TRACE(text.substr(0, 60));
    const auto by_nodes = read_lexavo_resp_text(text);
    ASSERT_FALSE(by_nodes.has_value());
    const auto value = utils::strict_json::parse(text);
    // The expected words are computed, not written out: if the strict parser accepts the text, the
    // error must be the one from reading the parsed value; otherwise it must be the parser's own.
    EXPECT_EQ(by_nodes.error(), value ? read_lexavo_resp_value(*value).error() : value.error());
  }
}

TEST(Base64, StrictCanonicalForm) {
  EXPECT_EQ(decode_base64("TWFu").value(), "Man");
  EXPECT_EQ(decode_base64("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64("TQ==").value(), "M");
  // Padding must be present, stand at the end and leave no stray bits. "M" is 01001101, so its
  // second character carries 01 and four zero bits, which is Q; R ends in 0001 and is refused
  // though the byte would be the same. White space is refused inside and at the end.
  for (const char* bad : {"TWF", "TW=u", "TWE", "TR==", "TW E", "TWFu\n"})
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
}

TEST(PdfTreeSpitter, FixtureGivesSectionChunksAndImageFiles) {
  test_support::TempDir dir("chunker");
  json tree = fixture();
  std::string long_text;
  // Two hundred words against a budget of 64 tokens force this one node to be cut into several
  // windows.
  for (int i = 0; i < 40; ++i) long_text += "Mitosis proceeds in ordered phases. ";
  tree["tree"][8]["text"] = long_text;
  auto resp = read_lexavo_resp(tree);
  ASSERT_TRUE(resp.has_value());
  auto splitter = PdfTreeSpitter::Builder()
                      .chunk_size(64)
                      .title("Cell Paper")
                      .image_dir(dir.path().string())
                      .document_id(42)
                      .build();
  // The nodes are moved into the splitter, so later checks take the picture's bytes from the JSON
  // in `tree`, not from `resp`.
  auto chunks = splitter.process(std::move(resp->tree));
  ASSERT_TRUE(chunks.has_value()) << chunks.error();

  // Group 1: the inserted document title and the body line before the first heading.
  ASSERT_GE(chunks->size(), 4u);
  EXPECT_EQ((*chunks)[0].text, "Cell Paper\nWe study how cells divide.");
  EXPECT_EQ((*chunks)[0].chunk_pos.size(), 2u);

  // Group 2: the promoted heading, body, captioned images; the caption node is left out.
  const PdfChunk& intro = (*chunks)[1];
  ASSERT_EQ(intro.text_list.size(), 5u);
  EXPECT_EQ(intro.text_list[0], "1 Introduction");
  EXPECT_EQ(intro.text_list[1], "Cells divide by mitosis.");
  EXPECT_EQ(intro.text_list[2].rfind("![Figure 1: A cell.](images/", 0), 0u);
  // A picture that cannot be decoded keeps its caption but gets an empty link. The uncaptioned
  // picture after it leaves an empty text, though its file is still written.
  EXPECT_EQ(intro.text_list[3], "![Figure 2: Broken.]()");
  EXPECT_EQ(intro.text_list[4], "");
  // The caption also stands inside the image's markup, followed by a bracket. Searching for it
  // with a line break finds only a caption kept as a line of its own.
  EXPECT_EQ(intro.text.find("Figure 1: A cell.\n"), std::string::npos);

  std::string ref = intro.text_list[2].substr(std::string("![Figure 1: A cell.](images/").size());
  ref.pop_back();
  // Named after its document, which its removal finds it by.
  EXPECT_EQ(ref.rfind("42-", 0), 0u) << ref;
  // Three characters for "42-", eight for the varying part and four for ".png" make 15.
  EXPECT_EQ(ref.size(), 15u);
  EXPECT_EQ(picture_document(ref), 42);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), decode_base64(tree["tree"][3]["base64"].get<std::string>()).value());
  }
  EXPECT_EQ(files, 2u);  // the captioned and the uncaptioned image; not the broken one
  EXPECT_TRUE(fs::exists(dir.path() / ref));

  // Group 3: the section title closes alone, then the long node's windows, each piece
  // carrying both of the node's box/page pairs; the footer joins the last chunk.
  EXPECT_EQ((*chunks)[2].text_list, std::vector<std::string>{"Methods"});
  std::string rebuilt;
  for (std::size_t c = 3; c < chunks->size(); ++c) {
    const auto& chunk = (*chunks)[c];
    for (std::size_t i = 0; i < chunk.text_list.size(); ++i) {
      // The footer shares the last chunk but is no part of the long node, so it is left out of the
      // rebuilt text and of the position count.
      if (chunk.text_list[i] == "Page 3") continue;
      rebuilt += chunk.text_list[i];
      std::size_t pairs = 0;
      for (const auto& pos : chunk.chunk_pos)
        if (pos.text_idx == std::vector<std::size_t>{i}) {
          ++pairs;
          // `pairs` was just raised, so the first position must name page 1 and the second page 2:
          // order is checked along with number.
          EXPECT_EQ(pos.page_no, pairs);  // pages 1 and 2
          EXPECT_EQ(pos.height, 842.0f);
        }
      EXPECT_EQ(pairs, 2u);
    }
    EXPECT_LE(::utils::str::calculate_length(chunk.text_list[0]), 64u);
  }
  // Joining the windows gives back the text exactly, so they neither overlap nor drop a character
  // at a cut, not even the final space.
  EXPECT_EQ(rebuilt, long_text);
  EXPECT_EQ(chunks->back().text_list.back(), "Page 3");

  // A float widened to double would print 0.1f as 0.10000000149011612. The expected text demands
  // the short form, and the keys in this order.
  ChunkPos tenth{{0.1f, 2.5f, 3, 4}, 841.9f, 595.3f, 1, {0}};
  EXPECT_EQ(to_json(tenth).dump(),
            R"({"bbox":[0.1,2.5,3.0,4.0],"height":841.9,"width":595.3,"page_no":1,"text_idx":[0]})");
  auto j = to_json((*chunks)[0]);
  // Sorted keys would put "chunk_pos" first, so this holds only while the output keeps the order
  // of insertion.
  EXPECT_EQ(j.begin().key(), "text_list");
  EXPECT_EQ(j["chunk_pos"][0].begin().key(), "bbox");
}

TEST(PdfTreeSpitter, TokenBudgetIsStrict) {
  test_support::TempDir dir("chunker");
  auto splitter = PdfTreeSpitter::Builder().chunk_size(100).title("T").image_dir(dir.path().string()).build();
  std::string title = words(60, "Introduction");
  ASSERT_EQ(::utils::str::calculate_length(title), 60u);
  std::string body40 = words(40), body41 = words(41);
  ASSERT_EQ(::utils::str::calculate_length(body40), 40u);
  ASSERT_EQ(::utils::str::calculate_length(body41), 41u);
  // 60 and 40 tokens fill the budget of 100 exactly and stay together; with 41 the sum is 101 and
  // the body moves to a second chunk.
  EXPECT_EQ(splitter.process({node(title, "TITLE"), node(body40, "SECTION-TEXT")})->size(), 1u);
  auto two = splitter.process({node(title, "TITLE"), node(body41, "SECTION-TEXT")});
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].text, body41);

  // Consecutive titles share a group; a title after body text opens a new one.
  auto groups = splitter.process({node("A", "TITLE"), node("B", "SECTION-TITLE"), node("x", "SECTION-TEXT"),
                                  node("C", "SECTION-TITLE"), node("y", "SECTION-TEXT")});
  ASSERT_EQ(groups->size(), 2u);
  // The configured title "T" does not appear, because the list already begins with a title.
  EXPECT_EQ((*groups)[0].text, "A\nB\nx");
  EXPECT_EQ((*groups)[1].text, "C\ny");
}

TEST(PdfTreeSpitter, EmptyListAndFirstTitle) {
  test_support::TempDir dir("chunker");
  auto splitter =
      PdfTreeSpitter::Builder().chunk_size(100).title("").image_dir((dir.path() / "a" / "b").string()).build();
  // No nodes give no chunks, not even one for the document title, yet the image folder is created
  // along with its missing parent.
  EXPECT_TRUE(splitter.process({})->empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  auto chunks = splitter.process({node("plain words here", "SECTION-TEXT")});
  // The empty document title is still inserted as a first line, which leaves the leading line
  // break.
  EXPECT_EQ((*chunks)[0].text, "\nplain words here");
  // The first node is marked as plain text but reads as a heading, so it serves as the title and
  // nothing is inserted before it.
  auto heading = splitter.process({node("1 Introduction", "SECTION-TEXT"), node("x", "SECTION-TEXT")});
  EXPECT_EQ((*heading)[0].text, "1 Introduction\nx");

  // Building with a budget of zero succeeds; the refusal comes from `process`, as an error and not
  // an exception.
  auto zero = PdfTreeSpitter::Builder().chunk_size(0).image_dir(dir.path().string()).build();
  EXPECT_FALSE(zero.process({node("x", "TITLE")}).has_value());
}

TEST(PdfTreeSpitter, ImageFolderFailureIsAnIoError) {
  test_support::TempDir dir("chunker");
  // A regular file where a parent folder is needed makes creating the folder fail whatever the
  // user's permissions are.
  std::ofstream(dir.path() / "file") << "x";
  auto splitter =
      PdfTreeSpitter::Builder().chunk_size(100).image_dir((dir.path() / "file" / "images").string()).build();
  // The tree holds no picture, so the error shows that the folder is prepared for any tree. Just
  // the start of the message is compared.
  auto result = splitter.process({node("x", "TITLE")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("Failed to extra image, error: ", 0), 0u);
}

// A picture's name tells its document; names of any other form (an earlier version's
// random names, other files) tell none.
TEST(PdfTreeSpitter, APicturesNameTellsItsDocument) {
  // The form is digits, a hyphen, then a name ending in ".png". The part after the hyphen may have
  // any length, as "x" shows, but a missing number, a letter among the digits or another extension
  // gives no document.
  const struct {
    const char* name;
    std::optional<std::int64_t> document;
  } cases[] = {{"7-AbCdEfGh.png", 7},      {"123456789-x.png", 123456789}, {"AbCdEfGh.png", std::nullopt},
               {"-AbCdEfGh.png", std::nullopt}, {"7a-AbCdEfGh.png", std::nullopt}, {"7-AbCdEfGh.jpg", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(picture_document(c.name), c.document) << c.name;
}

TEST(PdfTreeSpitter, BuiltFromTheConfiguration) {
  test_support::fill_config_environment();
  test_support::TempDir dir("chunker");
  conf::update_config([&](conf::Config& c) {
    c.chunk_size = 77;
    c.local_file_dir = dir.path().string();
  });
  // The call passes neither size nor folder, so the values checked below can come only from the
  // configuration set above.
  auto splitter = get_chunk_splitter(42, "Doc");
  // The factory returns a pointer to a base type. The cast gives null for any other splitter, and
  // the assertion stops the test before it is used.
  auto* tree = dynamic_cast<PdfTreeSpitter*>(splitter.get());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->chunk_size(), 77u);
  EXPECT_EQ(tree->image_dir(), (dir.path() / "files" / "images").string());
  EXPECT_FALSE(fs::exists(dir.path() / "files"));  // nothing touched until a tree is processed
}
