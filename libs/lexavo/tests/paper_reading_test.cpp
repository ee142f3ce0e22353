// Real papers through the whole local pipeline, without a layout model: two two-column
// LaTeX papers (the article class and the IEEE conference class) and a two-column office
// document exported by LibreOffice (tests/data/papers, made by make_papers.py). Each is
// read against the source's own text in reading order: the text of the nodes in order,
// every paragraph one node, the numbered headings typed as titles and nothing else,
// captions on their own, every word as the source writes it (none left as a line end
// broke it), every lone number and letter of the source (table cells, figure labels,
// variables) kept and every footnote read as one footnote of its own.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lexavo/lexavo.hpp"
#include "test_support/log_capture.hpp"

namespace {

struct Node {
  std::string type;
  std::string text;
  int page = 0;
  std::string written;  // the text as stored, white space collapsed
};

// White space collapsed to single spaces, none at the ends.
std::string collapsed(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// White space collapsed; words broken at a line end ("cor- pus") joined again, and so
// are hyphenated words ("held-out"), so that the reading order is measured apart from
// the words (which `measure` counts on their own).
std::string normalised(std::string_view text) {
  const std::string out = collapsed(text);
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '-' && i + 1 < out.size() && out[i + 1] == ' ' && i > 0 && std::islower(out[i - 1]) &&
        i + 2 < out.size() && std::islower(out[i + 2])) {
      ++i;  // drop the hyphen and the space
      continue;
    }
    if (out[i] == '-' && i > 0 && i + 1 < out.size() && std::islower(out[i - 1]) && std::islower(out[i + 1]))
      continue;  // drop the hyphen
    joined += out[i];
  }
  return joined;
}

// 2·LCS / (|a| + |b|): one minus the insertions and deletions that turn one text into
// the other over both lengths (bit-parallel longest common subsequence).
double indel_similarity(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return 1.0;
  const std::size_t words = (a.size() + 63) / 64;
  std::vector<std::vector<std::uint64_t>> match(256, std::vector<std::uint64_t>(words, 0));
  for (std::size_t i = 0; i < a.size(); ++i)
    match[static_cast<unsigned char>(a[i])][i / 64] |= std::uint64_t{1} << (i % 64);
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  for (char c : b) {
    const auto& m = match[static_cast<unsigned char>(c)];
    unsigned __int128 carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t u = v[w] & m[w];
      // v' = (v + u) | (v - u); u is a subset of v, so v - u borrows nothing.
      const unsigned __int128 sum = static_cast<unsigned __int128>(v[w]) + u + carry;
      carry = sum >> 64;
      v[w] = static_cast<std::uint64_t>(sum) | (v[w] & ~u);
    }
  }
  std::size_t lcs = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t zeros = ~v[w];
    if (w + 1 == words && a.size() % 64) zeros &= (std::uint64_t{1} << (a.size() % 64)) - 1;
    lcs += static_cast<std::size_t>(__builtin_popcountll(zeros));
  }
  return 2.0 * static_cast<double>(lcs) / static_cast<double>(a.size() + b.size());
}

struct Expected {
  std::string kind;
  std::string text;
  std::string written;
  std::string part;  // of a page in parts (a brief's "main" column and its "sidebar"); else empty
};

struct Paper {
  std::vector<Node> nodes;  // in tree order, running headers and page numbers left out
  std::vector<Node> footnotes;
  std::vector<Expected> expected;
  std::string listing;
  nlohmann::json citations;
};

// A fixture's PDF through the local pipeline, without a layout model.
auto parsed(const std::string& name) {
  lexavo::Lexavo entry;
  lexavo::pipeline::PipelineConfig config;
  config.local_mode = true;
  entry.pipeline_config = config;
  return entry.parse_doc(std::string(LEXAVO_TEST_DATA) + "/papers/" + name + ".pdf");
}

Paper read_paper(const std::string& name) {
  Paper paper;
  std::ifstream in(std::string(LEXAVO_TEST_DATA) + "/papers/" + name + ".json");
  const auto expected = nlohmann::json::parse(in);
  for (const auto& e : expected["reading_order"])
    paper.expected.push_back({e["kind"].get<std::string>(), normalised(e["text"].get<std::string>()),
                              collapsed(e["text"].get<std::string>()), e.value("part", std::string())});
  test_support::LogCapture capture;
  auto result = parsed(name);
  EXPECT_TRUE(result) << (result ? "" : result.error().display());
  // No layout model here: one warning (for the process) says what is lost, and no page
  // is rendered.
  std::size_t skipped = 0, per_page = 0;
  for (const auto& e : capture.events()) {
    if (e.message.find("Layout detection skipped: ") == 0 && e.level == "warning") ++skipped;
    if (e.message.find("Failed to process") == 0 || e.message.find("Failed to convert page") == 0) ++per_page;
  }
  EXPECT_LE(skipped, 1u);
  EXPECT_EQ(per_page, 0u);
  if (!result) return paper;
  paper.citations = (*result)["citation_blocks"];
  for (const auto& n : (*result)["tree"]) {
    Node node{n["type"].get<std::string>(), normalised(n["text"].get<std::string>()), n["page_no"].get<int>(),
              collapsed(n["text"].get<std::string>())};
    paper.listing += node.type + " | " + node.text + "\n";
    if (node.type == "FOOTNOTE") paper.footnotes.push_back(node);
    if (node.type == "HEADER" || node.type == "FOOTER" || node.type == "FOOTNOTE" || node.text.empty()) continue;
    paper.nodes.push_back(std::move(node));
  }
  return paper;
}

bool is_heading(const std::string& kind) {
  return kind == "section" || kind == "subsection" || kind == "heading" || kind == "title" || kind == "author";
}
bool is_paragraph(const std::string& kind) {
  return kind == "para" || kind == "abstract" || kind == "caption" || kind == "reference";
}

// How a paper reads against its source: the figures of the fixture table.
struct Figures {
  double similarity = 0;              // body text in node order against the source's order
  std::size_t paragraphs = 0;         // paragraphs, abstracts, captions and references
  std::size_t split = 0;              // of those, not one node: broken over several
  std::size_t merged = 0;             // nodes that hold a paragraph and more text
  std::size_t numbered = 0, numbered_typed = 0;      // numbered headings, typed titles
  std::size_t unnumbered = 0, unnumbered_typed = 0;  // headings without a number, typed titles
  std::size_t false_titles = 0;       // titles that are no heading of the source
  std::size_t captions = 0, captions_whole = 0;
  std::size_t footnotes = 0, footnotes_whole = 0;  // footnotes of the source, read as one footnote each
  std::size_t broken_words = 0;       // words stored as a line end broke them ("em- beddings")
  std::size_t numbers_lost = 0;       // lone numbers and letters of the source (cells, labels, variables) not read
  std::vector<std::string> faults;    // the first text of each fault, for the message
};

// A word without the punctuation around it.
std::string bare(std::string_view token) {
  auto inner = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); };
  std::size_t first = 0, last = token.size();
  while (first < last && !inner(token[first])) ++first;
  while (last > first && !inner(token[last - 1])) --last;
  return std::string(token.substr(first, last - first));
}

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool is_number(const std::string& token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(c) || c == '.'; }) &&
         std::isdigit(static_cast<unsigned char>(token.front()));
}

// A number, or one letter standing as a word ("f", "M").
bool is_lone(const std::string& token) {
  const std::string word = bare(token);
  return is_number(token) || (word.size() == 1 && std::isalpha(static_cast<unsigned char>(word[0])));
}

// Words stored as a line end broke them: "em- beddings" for the source's "embeddings" or
// "cross- lingual" for its "cross-lingual", and "crosslingual" where the source keeps
// the hyphen.
void count_broken_words(const Paper& paper, Figures& f) {
  std::set<std::string> words;
  for (const auto& e : paper.expected)
    for (const auto& t : tokens(e.written)) words.insert(bare(t));
  for (const auto& n : paper.nodes) {
    const auto read = tokens(n.written);
    for (std::size_t i = 0; i < read.size(); ++i) {
      const std::string word = bare(read[i]);
      bool broken = false;
      if (read[i].size() > 1 && read[i].back() == '-' && i + 1 < read.size()) {
        const std::string rest = bare(read[i + 1]);
        broken = words.count(word + rest) || words.count(word + "-" + rest);
      } else if (!words.count(word)) {
        for (std::size_t k = 1; k + 1 < word.size() && !broken; ++k)
          broken = words.count(word.substr(0, k) + "-" + word.substr(k)) > 0;
      }
      if (broken) {
        ++f.broken_words;
        f.faults.push_back("broken word: " + read[i] + (i + 1 < read.size() ? " " + read[i + 1] : ""));
      }
    }
  }
}

// Lone numbers and letters of the source (table cells, figure labels, years, variables)
// that no node holds.
void count_lost_numbers(const Paper& paper, Figures& f) {
  std::map<std::string, int> numbers;
  for (const auto& e : paper.expected)
    if (e.kind != "footnote")
      for (const auto& t : tokens(e.written))
        if (is_lone(t)) ++numbers[t];
  for (const auto& n : paper.nodes)
    for (const auto& t : tokens(n.written))
      if (numbers.count(t)) --numbers[t];
  for (const auto& [number, missing] : numbers)
    if (missing > 0) {
      f.numbers_lost += static_cast<std::size_t>(missing);
      f.faults.push_back("number or letter lost: " + number);
    }
}

Figures measure(const Paper& paper) {
  Figures f;
  std::string read, source;
  for (const auto& n : paper.nodes) read += (read.empty() ? "" : " ") + n.text;
  for (const auto& e : paper.expected)
    if (e.kind != "footnote") source += (source.empty() ? "" : " ") + e.text;
  f.similarity = indel_similarity(read, source);
  auto node_is = [&](const std::string& text) {
    return std::any_of(paper.nodes.begin(), paper.nodes.end(), [&](const Node& n) { return n.text == text; });
  };
  std::vector<bool> holds_more(paper.nodes.size(), false);
  for (const auto& e : paper.expected) {
    if (!is_paragraph(e.kind)) continue;
    ++f.paragraphs;
    const bool whole = node_is(e.text);
    if (e.kind == "caption") {
      ++f.captions;
      f.captions_whole += whole;
    }
    if (whole) continue;
    bool inside = false;
    for (std::size_t k = 0; k < paper.nodes.size(); ++k)
      if (paper.nodes[k].text.find(e.text) != std::string::npos) holds_more[k] = inside = true;
    if (!inside) {
      ++f.split;
      f.faults.push_back("split: " + e.text.substr(0, 60));
    }
  }
  for (std::size_t k = 0; k < paper.nodes.size(); ++k)
    if (holds_more[k]) {
      ++f.merged;
      f.faults.push_back("merged: " + paper.nodes[k].text.substr(0, 60));
    }
  for (const auto& e : paper.expected) {
    const bool numbered = e.kind == "section" || e.kind == "subsection";
    if (!numbered && e.kind != "heading") continue;
    const bool typed = std::any_of(paper.nodes.begin(), paper.nodes.end(),
                                   [&](const Node& n) { return n.type == "SECTION-TITLE" && n.text == e.text; });
    (numbered ? f.numbered : f.unnumbered) += 1;
    (numbered ? f.numbered_typed : f.unnumbered_typed) += typed;
    if (!typed) f.faults.push_back("heading not typed: " + e.text);
  }
  for (const auto& n : paper.nodes) {
    if (n.type != "SECTION-TITLE") continue;
    if (std::none_of(paper.expected.begin(), paper.expected.end(),
                     [&](const Expected& e) { return is_heading(e.kind) && e.text == n.text; })) {
      ++f.false_titles;
      f.faults.push_back("typed a title: " + n.text.substr(0, 60));
    }
  }
  for (const auto& e : paper.expected) {
    if (e.kind != "footnote") continue;
    ++f.footnotes;
    const bool whole = std::any_of(paper.footnotes.begin(), paper.footnotes.end(),
                                   [&](const Node& n) { return n.text == e.text; });
    f.footnotes_whole += whole;
    if (!whole) f.faults.push_back("footnote not read whole: " + e.text.substr(0, 60));
  }
  count_broken_words(paper, f);
  count_lost_numbers(paper, f);
  return f;
}

// The fixture table, printed once every fixture has been read.
std::vector<std::pair<std::string, Figures>>& table() {
  static std::vector<std::pair<std::string, Figures>> rows;
  return rows;
}

class PrintTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (table().empty()) return;
    std::printf("%-22s %10s %7s %6s %6s %10s %10s %6s %8s %9s %7s %8s\n", "fixture", "similarity", "paras", "split",
                "merged", "numbered", "unnumbered", "false", "captions", "footnotes", "broken", "numbers");
    Figures total;
    double similarity = 0;
    for (const auto& [name, f] : table()) {
      std::printf("%-22s %10.4f %7zu %6zu %6zu %6zu/%-3zu %6zu/%-3zu %6zu %4zu/%-3zu %5zu/%-3zu %7zu %8zu\n",
                  name.c_str(), f.similarity, f.paragraphs, f.split, f.merged, f.numbered_typed, f.numbered,
                  f.unnumbered_typed, f.unnumbered, f.false_titles, f.captions_whole, f.captions, f.footnotes_whole,
                  f.footnotes, f.broken_words, f.numbers_lost);
      similarity += f.similarity;
      total.paragraphs += f.paragraphs;
      total.split += f.split;
      total.merged += f.merged;
      total.numbered += f.numbered;
      total.numbered_typed += f.numbered_typed;
      total.unnumbered += f.unnumbered;
      total.unnumbered_typed += f.unnumbered_typed;
      total.false_titles += f.false_titles;
      total.captions += f.captions;
      total.captions_whole += f.captions_whole;
      total.footnotes += f.footnotes;
      total.footnotes_whole += f.footnotes_whole;
      total.broken_words += f.broken_words;
      total.numbers_lost += f.numbers_lost;
    }
    std::printf("%-22s %10.4f %7zu %6zu %6zu %6zu/%-3zu %6zu/%-3zu %6zu %4zu/%-3zu %5zu/%-3zu %7zu %8zu\n",
                "total (mean similarity)", similarity / static_cast<double>(table().size()), total.paragraphs,
                total.split, total.merged, total.numbered_typed, total.numbered, total.unnumbered_typed,
                total.unnumbered, total.false_titles, total.captions_whole, total.captions, total.footnotes_whole,
                total.footnotes, total.broken_words, total.numbers_lost);
  }
};
const auto* const kPrintTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

class PaperReading : public ::testing::TestWithParam<std::string> {};

// The text in node order against the source's text in reading order; every paragraph,
// caption and reference of the source one node of its own; every heading a title and
// nothing else.
TEST_P(PaperReading, ReadsAsTheSourceReads) {
  const Paper paper = read_paper(GetParam());
  SCOPED_TRACE(paper.listing);
  ASSERT_FALSE(paper.nodes.empty());
  const Figures f = measure(paper);
  table().emplace_back(GetParam(), f);
  std::string faults;
  for (const auto& fault : f.faults) faults += "\n  " + fault;
  EXPECT_GE(f.similarity, 0.99);
  EXPECT_EQ(f.split, 0u) << faults;
  EXPECT_EQ(f.merged, 0u) << faults;
  EXPECT_EQ(f.numbered_typed, f.numbered) << faults;
  EXPECT_EQ(f.unnumbered_typed, f.unnumbered) << faults;
  EXPECT_EQ(f.false_titles, 0u) << faults;
  EXPECT_EQ(f.captions_whole, f.captions) << faults;
  EXPECT_EQ(f.footnotes_whole, f.footnotes) << faults;
  EXPECT_EQ(f.broken_words, 0u) << faults;
  EXPECT_EQ(f.numbers_lost, 0u) << faults;
}

TEST(PaperReading, CitationLinksOfTheArticleFindTheirReferences) {
  // Each "[n]" of the article links to its cite.* destination; the number finds entry n.
  const Paper paper = read_paper("article-twocolumn");
  ASSERT_TRUE(paper.citations.is_array());
  ASSERT_EQ(paper.citations.size(), 6u) << paper.citations.dump(1);
  for (const auto& block : paper.citations) {
    const std::string number = block["citation_text"].get<std::string>();
    EXPECT_EQ(block["reference_text"].get<std::string>().rfind("[" + number + "] ", 0), 0u) << block.dump();
    EXPECT_EQ(block["dest_page_no"], 2);
  }
}

TEST(PaperReading, AuthorsThatWrapReadAsOneParagraphAndNoTitle) {
  // A long list of authors centred under the title, in the body's size, wraps onto a
  // shorter second line: both lines are one paragraph, and no part of it is a title.
  const Paper paper = read_paper("wrapped-authors");
  SCOPED_TRACE(paper.listing);
  const auto authors = std::find_if(paper.expected.begin(), paper.expected.end(),
                                    [](const Expected& e) { return e.kind == "author"; });
  ASSERT_NE(authors, paper.expected.end());
  std::size_t whole = 0;
  for (const auto& n : paper.nodes) {
    whole += n.text == authors->text && n.type == "SECTION-TEXT";
    EXPECT_FALSE(n.type == "SECTION-TITLE" && authors->text.find(n.text) != std::string::npos) << n.text;
  }
  EXPECT_EQ(whole, 1u);
}

// Each formula's number stands in one node alone, which opens with the formula's
// `opening` and ends with the number; `text` picks the node's text to read.
void expect_numbered_formulas(const Paper& paper, const std::vector<std::pair<std::string, std::string>>& formulas,
                              std::string Node::*text) {
  for (const auto& [opening, number] : formulas) {
    std::size_t holding = 0;
    for (const auto& n : paper.nodes) {
      const std::string& t = n.*text;
      if (t.find(number) == std::string::npos) continue;
      ++holding;
      EXPECT_EQ(t.rfind(opening, 0), 0u) << t;
      EXPECT_TRUE(t.size() >= number.size() && t.substr(t.size() - number.size()) == number) << t;
    }
    EXPECT_EQ(holding, 1u) << number;
  }
}

TEST(PaperReading, DisplayFormulasReadAsOneNodeEachWithTheNumberAfterIt) {
  // Three numbered formulas of one line one under another, each number set at the
  // column's edge a little higher than its formula.
  const Paper paper = read_paper("display-formulas");
  SCOPED_TRACE(paper.listing);
  expect_numbered_formulas(paper, {{"Pstart,i", "(1)"}, {"Pend,i", "(2)"}, {"Pselected", "(3)"}}, &Node::written);
}

TEST(PaperReading, FormulasInBigBracketsStandApartAndKeepTheirBrackets) {
  // Two fractions in big brackets, which the extension font hangs from a baseline at their
  // top, and rows under a brace built of pieces, under a sentence that leads into them;
  // a fraction in big brackets in an exponent, its numerator close over the formula's
  // line; a formula of two lines numbered at its last. Each sentence that leads into
  // formulas ends its node, and each formula, a node of its own with its number last,
  // holds its brackets in order about what they enclose (the brace's rows in order) and
  // its numerator and denominator.
  const Paper paper = read_paper("display-formulas");
  SCOPED_TRACE(paper.listing);
  auto ends_with = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  };
  for (const std::string lead : {"are given by", "is parameterized by", "we get"})
    EXPECT_TRUE(std::any_of(paper.nodes.begin(), paper.nodes.end(),
                            [&](const Node& n) { return ends_with(n.text, lead); }))
        << lead;
  expect_numbered_formulas(paper, {{"ρ(t0, r)", "(7)"}, {"DL", "(14)"}}, &Node::text);
  struct Case {
    std::string opening, before, open, inside, close;
  };
  const std::vector<Case> cases = {{"wt(s)", "exp", "(", "∆c(s)", ")"},        {"C(s)", "=", "[", "λ", "]"},
                                   {"F (s)", "=", "a(s)", "s ∈ S", "s ∈ T"},   {"ρ(t0, r)", "exp", "(", "r2", "σ 2"},
                                   {"DL", "dDL", "z=0", "H0", "2H0"}};
  for (const Case& c : cases) {
    const auto formula = std::find_if(paper.nodes.begin(), paper.nodes.end(),
                                      [&](const Node& n) { return n.text.rfind(c.opening, 0) == 0; });
    ASSERT_NE(formula, paper.nodes.end()) << c.opening;
    const std::string& text = formula->text;
    const auto open = text.find(c.open, text.find(c.before) + c.before.size());
    const auto inside = open == std::string::npos ? open : text.find(c.inside, open);
    EXPECT_NE(inside, std::string::npos) << text;
    EXPECT_NE(inside == std::string::npos ? inside : text.find(c.close, inside), std::string::npos) << text;
  }
}

TEST(PaperReading, AFooterOfTwoLinesAboveTheFooterBandIsAFooterOnEveryPage) {
  // Pages with margins of an inch: the footer's first line stands above the page's last
  // tenth.
  const auto result = parsed("office-summary");
  ASSERT_TRUE(result);
  std::set<int> pages, named, numbered;
  for (const auto& n : (*result)["tree"]) {
    const std::string text = n["text"].get<std::string>(), type = n["type"].get<std::string>();
    const int page = n["page_no"].get<int>();
    pages.insert(page);
    if (text == "Library Office Summary December 1998") {
      EXPECT_EQ(type, "FOOTER") << page;
      named.insert(page);
    }
    if (text == "Page " + std::to_string(page + 1)) {
      EXPECT_EQ(type, "FOOTER") << page;
      numbered.insert(page);
    }
  }
  EXPECT_EQ(named, pages);
  EXPECT_EQ(numbered, pages);
}

TEST(PaperReading, ALicenceFooterSetOverTwoLinesIsOneFooterOnEveryPage) {
  // The licence's sentence runs on to a second line that opens in small letters.
  const auto result = parsed("licence-footers");
  ASSERT_TRUE(result);
  const std::string licence =
      "The authors have paid for this report to be freely available under the terms of the open licence of the "
      "society which permits use and reproduction in any medium, provided the original work is properly cited.";
  std::set<int> pages, footed;
  for (const auto& n : (*result)["tree"]) {
    const int page = n["page_no"].get<int>();
    pages.insert(page);
    if (n["type"].get<std::string>() != "FOOTER") continue;
    EXPECT_EQ(n["text"].get<std::string>(), licence) << page;
    footed.insert(page);
  }
  EXPECT_EQ(footed, pages);
}

TEST(PaperReading, ARunningHeadSetLowOverADeepMarginIsAHeaderApartFromTheHeadingUnderIt) {
  // The head stands right above the text, below the page's top tenth and a half, on every
  // page but the first, another on even pages; on some pages a heading in capitals stands
  // right under it.
  const auto result = parsed("office-summary-deep-head");
  ASSERT_TRUE(result);
  const std::vector<std::string> heads = {"The Digital Millennium Act of 1998", "Library Office Summary of the Act"};
  std::set<int> pages, headed;
  for (const auto& n : (*result)["tree"]) {
    const std::string text = n["text"].get<std::string>(), type = n["type"].get<std::string>();
    const int page = n["page_no"].get<int>();
    pages.insert(page);
    for (const auto& head : heads) {
      if (text == head) {
        EXPECT_EQ(type, "HEADER") << page;
        EXPECT_EQ(head, heads[page % 2]) << page;
        headed.insert(page);
      } else {
        EXPECT_EQ(text.find(head), std::string::npos) << type << " on page " << page << ": " << text;
      }
    }
  }
  pages.erase(0);
  EXPECT_EQ(headed, pages);
}

TEST(PaperReading, HeadingsSetCloseUnderTheLineBeforeStandApartFromIt) {
  // A brief's headings in a larger bold font, a medium skip under the paragraph before
  // them, in its sidebar and its main column; a short report's bold headings in capitals
  // right under the head atop its pages, narrower than the head or wider: each a title,
  // each paragraph and each head whole.
  for (const std::string name : {"brief-with-sidebar", "centred-running-head"}) {
    const Paper paper = read_paper(name);
    SCOPED_TRACE(name + "\n" + paper.listing);
    for (const auto& e : paper.expected) {
      const bool heading = e.kind == "heading";
      const bool read = std::any_of(paper.nodes.begin(), paper.nodes.end(), [&](const Node& n) {
        return n.text == e.text && (!heading || n.type == "SECTION-TITLE");
      });
      EXPECT_TRUE(read) << e.kind << ": " << e.text;
    }
  }
}

TEST(PaperReading, APageLeftBlankSaysSoInAParagraph) {
  // A report's pages between its chapters hold only the centred line that says they are
  // left blank: on each of them that line is a paragraph of the text, neither a title
  // nor a running line repeated on every page.
  const Paper paper = read_paper("office-blank-pages");
  SCOPED_TRACE(paper.listing);
  std::vector<int> pages;
  for (const auto& n : paper.nodes)
    if (n.text == "This page is intentionally left blank" && n.type == "SECTION-TEXT") pages.push_back(n.page);
  EXPECT_EQ(pages, (std::vector<int>{1, 3, 5}));
}

TEST(PaperReading, ASidebarReadsAsABlockOfItsOwnBesideTheMainColumn) {
  // A brief's narrow sidebar beside its main column, on the left, or on the right in a
  // shaded box that starts lower and ends above the main column's end: the sidebar's
  // headings and paragraphs in their order, all before or all after the main column's,
  // which keep theirs. Beside the first lines of main text that runs on under it across
  // the page, the sidebar stands whole between two of the main text's paragraphs.
  const std::vector<std::pair<std::string, bool>> briefs = {
      {"brief-with-sidebar", true}, {"brief-sidebar-right", true}, {"brief-wrapped-sidebar", false}};
  for (const auto& [name, apart] : briefs) {
    const Paper paper = read_paper(name);
    SCOPED_TRACE(name + "\n" + paper.listing);
    std::map<std::string, std::vector<std::size_t>> at;  // part: node positions in the source's order
    for (const auto& e : paper.expected) {
      const auto node = std::find_if(paper.nodes.begin(), paper.nodes.end(), [&](const Node& n) { return n.text == e.text; });
      ASSERT_NE(node, paper.nodes.end()) << e.kind << ": " << e.text;
      at[e.part].push_back(static_cast<std::size_t>(node - paper.nodes.begin()));
    }
    ASSERT_EQ(at.size(), 2u);
    const auto &main = at["main"], &side = at["sidebar"];
    EXPECT_TRUE(std::is_sorted(main.begin(), main.end()));
    EXPECT_TRUE(std::is_sorted(side.begin(), side.end()));
    EXPECT_EQ(side.back() - side.front() + 1, side.size());
    if (apart) EXPECT_TRUE(side.back() < main.front() || main.back() < side.front());
  }
}

TEST(PaperReading, AParagraphBeforeAPageThatATableFillsReadsWhole) {
  // A LibreOffice page ends with a paragraph whose last line is set out to the margin and
  // closes its sentence; a table of wrapped head cells ("Population / (millions)") fills
  // the next page and repeats its head row over its last row on the page after. Every
  // paragraph and the caption read whole, none holds a cell (the table's own cells are
  // read a column at a time here, which this fixture does not measure).
  const Paper paper = read_paper("office-table-pages");
  SCOPED_TRACE(paper.listing);
  const Figures f = measure(paper);
  std::string faults;
  for (const auto& fault : f.faults) faults += "\n  " + fault;
  EXPECT_EQ(f.split, 0u) << faults;
  EXPECT_EQ(f.merged, 0u) << faults;
  EXPECT_EQ(f.captions_whole, f.captions) << faults;
  EXPECT_EQ(f.numbers_lost, 0u) << faults;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PaperReading,
                         ::testing::Values("article-twocolumn", "ieee-conference", "office-two-column",
                                           "multicol-wide-blocks", "acl-numbers", "acl-breaks", "office-report",
                                           "numbers-and-hyphens", "running-heads", "floats-in-run-ons", "floats-across-pages",
                                           "floats-inside-paragraphs", "floats-atop-pages", "captions-in-other-languages",
                                           "turned-strip-over-text",
                                           "lists-in-text",
                                           "footnotes-in-text", "office-footnotes", "office-headings",
                                           "register-notices", "wrapped-headings", "ieee-headings", "column-breaks",
                                           "office-column-breaks", "three-columns", "letters-and-compounds", "quotations",
                                           "wrapped-authors", "open-sentences-at-foot", "theorem-heads", "display-formulas",
                                           "office-summary", "office-summary-deep-head", "office-blank-pages",
                                           "office-hanging-items", "fractions-in-text", "code-in-figures",
                                           "short-right-column", "ragged-lines", "brace-sets", "dingbat-items",
                                           "dingbat-items-apart", "banner-over-columns", "alternating-heads",
                                           "bracketed-notes", "text-displays"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
