/*
 * Runs BM42 against the model folder in the test data, from loading its files through rebuilding
 * and weighing words to the hashed vectors, and then under threads, split batches and memory
 * release. Many tests share one embedder built on first use; those that read counters or need
 * other limits build their own. Vectors are mostly compared as ordered maps, so the order of their
 * indices does not matter while their values must match.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "sparse_emb/bm42.hpp"
#include "test_data.hpp"
#include "test_support/wait.hpp"
#include "utils/freed_memory.hpp"

using sparse_emb::BM42;
using sparse_emb::Bm42Embed;
using sparse_emb::Bm42Options;
namespace u = sparse_emb::utils;

namespace {

const BM42& shared_bm42() {
  // A function-local static is built once, even when several threads arrive together. If the
  // lambda throws, the static stays unbuilt and the next test that asks tries again, failing with
  // the same clear message.
  static const BM42 instance = [] {
    Bm42Options o;
    o.model_folder = sparse_emb::testing::standin_folder();
    o.max_length = 128;
    auto b = BM42::try_new(o);
    // The ASSERT macros only work in functions returning void, so a failed build is reported by
    // throwing.
    if (!b) throw std::runtime_error(b.error().message);
    return std::move(*b);
  }();
  return instance;
}

std::map<std::int32_t, float> as_map(const sparse_emb::bm42::SparseEmbedding& e) {
  EXPECT_EQ(e.indices.size(), e.values.size());
  std::map<std::int32_t, float> m;
  // emplace returns false for an index already in the map, so a vector that lists an index twice
  // fails the test instead of quietly losing a value.
  for (std::size_t i = 0; i < e.indices.size(); ++i) EXPECT_TRUE(m.emplace(e.indices[i], e.values[i]).second);
  return m;
}

TEST(Bm42Files, LookupByExactName) {
  auto files = Bm42Embed::load(sparse_emb::testing::standin_folder());
  ASSERT_TRUE(files) << files.error().message;
  for (auto name : Bm42Embed::kFileNames) EXPECT_TRUE(files->get(name)) << name;
  // Names must match letter for letter: another case or a leading "./" finds nothing.
  EXPECT_FALSE(files->get("BM42.onnx"));
  EXPECT_FALSE(files->get("./bm42.onnx"));
  EXPECT_FALSE(files->get("vocab.txt"));
  auto stop = files->stop_words();
  // The count together with the first and last entries shows that the list arrives whole and in
  // order. Words with an apostrophe must survive as written, beside their shortened forms.
  ASSERT_EQ(stop.size(), 179u);
  EXPECT_EQ(stop.front(), "i");
  EXPECT_EQ(stop.back(), "wouldn't");
  EXPECT_NE(std::find(stop.begin(), stop.end(), "don't"), stop.end());
  EXPECT_NE(std::find(stop.begin(), stop.end(), "don"), stop.end());
}

TEST(Bm42Files, AbsentModelIsReportedClearly) {
  auto missing = BM42::try_new(Bm42Options{"/nonexistent/bm42", 128, 1});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("Failed to get bm42.onnx"), std::string::npos) << missing.error().message;
  EXPECT_NE(missing.error().message.find("BM42_MODEL_DIR"), std::string::npos);

  // Without building anything: the first file a folder lacks.
  EXPECT_EQ(Bm42Embed::missing_file("/nonexistent/bm42"), std::filesystem::path("/nonexistent/bm42/bm42.onnx"));
  EXPECT_EQ(Bm42Embed::missing_file(sparse_emb::testing::standin_folder()), std::nullopt);
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto partial = std::filesystem::temp_directory_path() / ("bm42-partial-" + std::to_string(::getpid()));
  std::filesystem::create_directories(partial);
  std::filesystem::copy_file(sparse_emb::testing::standin_folder() / "bm42.onnx", partial / "bm42.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories(partial / "config.json");  // a folder is no file
  // The model file is present, so the check moves on and stops at config.json, which exists only
  // as a directory.
  EXPECT_EQ(Bm42Embed::missing_file(partial), partial / "config.json");
  std::filesystem::remove_all(partial);
}

TEST(Bm42Files, UnreadableTokenizerSettingsAreErrors) {
  struct Case {
    const char* file;
    std::string body;
    std::string error;
  };
  // Each body fails in its own way: valid JSON that is not an object, a key given twice, nesting
  // 600 levels deep, and a string where a number is needed. The last one parses, so its error
  // names the field rather than the file.
  const std::vector<Case> cases = {
      {"special_tokens_map.json", "[]", "Error building TokenizerFiles. Could not read special_tokens_map.json file."},
      {"config.json", R"({"pad_token_id": 0, "pad_token_id": 1})",
       "Error building TokenizerFiles. Could not read config.json file."},
      {"tokenizer_config.json", std::string(600, '[') + std::string(600, ']'),
       "Error building TokenizerFiles. Could not read tokenizer_config.json file."},
      {"tokenizer_config.json", R"({"pad_token": "[PAD]", "model_max_length": "512"})",
       "Error reading model_max_length from tokenizer_config.json"},
  };
  const auto folder = std::filesystem::temp_directory_path() / ("bm42-files-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.body.substr(0, 40));
    // Each case starts from a fresh copy, so the file broken by the case before cannot cause the
    // error seen here.
    std::filesystem::remove_all(folder);
    std::filesystem::copy(sparse_emb::testing::standin_folder(), folder, std::filesystem::copy_options::recursive);
    // The temporary stream is closed at the end of this statement, so the new body is written out
    // before load reads the folder.
    std::ofstream(folder / c.file, std::ios::binary | std::ios::trunc) << c.body;
    auto files = Bm42Embed::load(folder);
    // load succeeds even with a broken body, because the settings are only interpreted when the
    // tokenizer is built.
    ASSERT_TRUE(files) << files.error().message;
    auto tokenizer = u::load_tokenizer_hf_hub(*files, 128);
    ASSERT_FALSE(tokenizer);
    EXPECT_EQ(tokenizer.error().message, c.error);
  }
  std::filesystem::remove_all(folder);
}

TEST(Bm42, RecordHoldsTokenizerSpecialsAndVocabulary) {
  const auto& b = shared_bm42();
  // Tokens and ids are two parallel lists, matched by position. Pairing them in a map checks that
  // they line up without fixing their order.
  std::map<std::string, std::uint32_t> specials;
  for (std::size_t i = 0; i < b.special_tokens().size(); ++i)
    specials[b.special_tokens()[i]] = b.special_token_ids()[i];
  EXPECT_EQ(specials, (std::map<std::string, std::uint32_t>{
                          {"[CLS]", 101}, {"[SEP]", 102}, {"[PAD]", 0}, {"[UNK]", 100}, {"[MASK]", 103}}));
  EXPECT_EQ(b.inverse_vocabulary().size(), b.tokenizer().vocabulary_size());
  EXPECT_EQ(b.inverse_vocabulary().at(101), "[CLS]");
  EXPECT_EQ(b.stop_words().size(), 179u);
}

TEST(Bm42, TruncationLengthIsCappedByTheModel) {
  for (auto [asked, effective] : {std::pair<std::size_t, std::size_t>{6, 6}, {1000, 512}}) {
    Bm42Options o{sparse_emb::testing::standin_folder(), asked, 1};
    auto b = BM42::try_new(o);
    ASSERT_TRUE(b) << b.error().message;
    std::string long_text;
    // 600 words exceed both limits, so the encoded length equals the limit in force: 6 stays 6,
    // while 1000 comes down to 512.
    for (int i = 0; i < 600; ++i) long_text += "fox ";
    auto enc = b->tokenizer().encode(long_text, true);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->ids.size(), effective);
  }
}

TEST(Bm42, DocumentAndQueryShareIndicesForSharedWords) {
  const auto& b = shared_bm42();
  std::vector<std::string> docs{"The quick brown fox jumps on the mat.", "Sparse vector search of research papers"};
  auto embedded = b.embed(docs);
  ASSERT_TRUE(embedded) << embedded.error().message;
  ASSERT_EQ(embedded->size(), 2u);
  auto doc = as_map((*embedded)[0]);
  // the, on: stop words; ".": punctuation; jumps -> jump (stem).
  std::map<std::int32_t, float> expected_keys;
  for (const char* w : {"quick", "brown", "fox", "jump", "mat"}) EXPECT_TRUE(doc.count(u::word_index(w))) << w;
  EXPECT_EQ(doc.size(), 5u);
  for (auto& [_, v] : doc) EXPECT_GT(v, 0.0f);

  // "foxes" and "paper" only meet the documents' "fox" and "papers" because both sides are stemmed
  // before hashing. A query made of a stop word keeps its place in the result with an empty
  // vector.
  std::vector<std::string_view> queries{"quick foxes", "research paper", "the"};
  auto q = b.query_embed(queries);
  ASSERT_TRUE(q);
  auto q0 = as_map((*q)[0]);
  // Query words weigh exactly 1.0; attention weights belong to documents only.
  EXPECT_EQ(q0, (std::map<std::int32_t, float>{{u::word_index("quick"), 1.0f}, {u::word_index("fox"), 1.0f}}));
  for (auto& [index, _] : q0) EXPECT_TRUE(doc.count(index));
  auto doc1 = as_map((*embedded)[1]);
  for (auto& [index, _] : as_map((*q)[1])) EXPECT_TRUE(doc1.count(index));
  EXPECT_TRUE((*q)[2].indices.empty());
}

TEST(Bm42, WordWeightsFollowTheModelsAttention) {
  const auto& b = shared_bm42();
  std::vector<std::string> docs{"fox fox quick"};
  auto e = b.embed(docs);
  ASSERT_TRUE(e);
  // weigh_document needs the encoding to know which position belongs to which word, so the same
  // text is encoded separately here.
  auto enc = b.encode_documents(docs);
  ASSERT_TRUE(enc);
  // A repeated word takes its largest occurrence weight, rescored as sqrt(ln(1 + w)).
  auto m = as_map((*e)[0]);
  EXPECT_EQ(m.size(), 2u);
  // weigh_document on hand-made pooled weights: positions 1, 2, 3 are fox, fox, quick.
  std::vector<float> pooled{0.5f, 0.1f, 0.3f, 0.2f, 0.0f};
  // fox takes the larger of 0.1 and 0.3, giving sqrt(ln 1.3) = 0.512; adding them up would give
  // 0.580. quick gives sqrt(ln 1.2) = 0.427. The 0.5 at position 0 belongs to a special token and
  // must not reach a word.
  auto manual = as_map(b.weigh_document((*enc)[0], pooled));
  EXPECT_NEAR(manual.at(u::word_index("fox")), std::sqrt(std::log(1.3f)), 1e-6);
  EXPECT_NEAR(manual.at(u::word_index("quick")), std::sqrt(std::log(1.2f)), 1e-6);
}

TEST(Bm42, CjkWordsBecomeCharacters) {
  const auto& b = shared_bm42();
  std::vector<std::string> docs{"中文research"};
  auto e = b.embed(docs);
  ASSERT_TRUE(e);
  auto m = as_map((*e)[0]);
  // Two CJK characters among ten are a share of 0.2, too few for the language step below to cut
  // the word, so the text has to be split before it gets there.
  for (const char* w : {"中", "文", "research"}) EXPECT_TRUE(m.count(u::word_index(w))) << w;
  using W = std::vector<u::WordEntry>;
  // In "ab中" one character of three is CJK, a share above 0.3, so the word is cut and both parts
  // inherit positions 1 and 2. "running" is stemmed instead, and an empty word passes through
  // unchanged.
  EXPECT_EQ(b.process_tokens_by_language(W{{"ab中", {1, 2}}, {"running", {3}}, {"", {4}}}),
            (W{{"ab", {1, 2}}, {"中", {1, 2}}, {"run", {3}}, {"", {4}}}));
  // Three CJK characters among ten (share exactly 0.3) are stemmed as a whole.
  EXPECT_EQ(b.process_tokens_by_language(W{{"中文学abcdefg", {1}}}), (W{{"中文学abcdefg", {1}}}));
}

TEST(Bm42, EmptyAndAllStopWordTexts) {
  const auto& b = shared_bm42();
  std::vector<std::string> docs{"the and of", "", "fox"};
  auto e = b.embed(docs);
  ASSERT_TRUE(e);
  EXPECT_TRUE((*e)[0].indices.empty());
  EXPECT_TRUE((*e)[1].values.empty());
  // Texts without any word left still take up a slot, so results can be matched to texts by
  // position.
  EXPECT_EQ((*e)[2].indices.size(), 1u);
  auto none = b.embed(std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Bm42, BrokenTextIsAnErrorResult) {
  const auto& b = shared_bm42();
  // The byte 0xff cannot occur in UTF-8. One such text fails the whole batch, including the good
  // text before it.
  std::vector<std::string> docs{"fine", std::string("bad \xff bytes")};
  auto e = b.embed(docs);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message.find("Failed to encode batch"), std::string::npos);
  // 0xc3 opens a two-byte character whose second byte is absent. The view below points into this
  // string, so the string has to outlive the query.
  std::string bad("\xc3");
  std::vector<std::string_view> queries{bad};
  EXPECT_FALSE(b.query_embed(queries));
}

TEST(Bm42, SameResultsSeriallyAndFromEightThreads) {
  const auto& b = shared_bm42();
  std::vector<std::vector<std::string>> batches{
      {"The quick brown fox jumps on the mat."},
      {"Sparse vector search", "neural network attention model"},
      {"中文 research papers", "happy dogs running", "data science"},
  };
  // Results from one thread come first and serve as the reference; the threads only read them.
  std::vector<std::vector<std::map<std::int32_t, float>>> serial;
  for (const auto& batch : batches) {
    auto e = b.embed(batch);
    ASSERT_TRUE(e);
    std::vector<std::map<std::int32_t, float>> maps;
    for (const auto& r : *e) maps.push_back(as_map(r));
    serial.push_back(maps);
  }
  // Each thread counts in its own element, so no lock is needed, and the totals are read only
  // after every join.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        // Shifting by the thread number makes the threads work on different batches at once:
        // thread 0 takes 0, 1, 2, 0 and thread 1 takes 1, 2, 0, 1.
        std::size_t k = static_cast<std::size_t>(t + round) % batches.size();
        auto e = b.embed(batches[k]);
        if (!e) {
          ++mismatches[static_cast<std::size_t>(t)];
          continue;
        }
        for (std::size_t i = 0; i < e->size(); ++i) {
          std::map<std::int32_t, float> m;
          for (std::size_t j = 0; j < (*e)[i].indices.size(); ++j) m[(*e)[i].indices[j]] = (*e)[i].values[j];
          // Floats are compared exactly, so even a rounding difference caused by running at the
          // same time counts as a mismatch.
          if (m != serial[k][i]) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// Paragraphs of a real document, short and long (the longest are truncated).
std::vector<std::string> real_paragraphs() {
  const std::string text = sparse_emb::testing::read_file("/usr/share/common-licenses/GPL-3");
  EXPECT_FALSE(text.empty()) << "base-files' GPL-3 text is needed";
  std::vector<std::string> out;
  // Takes at most seven paragraphs, split at blank lines; pieces of 40 bytes or fewer, such as
  // headings, are skipped. Without a further blank line, end becomes the text size and start moves
  // past it, which ends the loop.
  for (std::size_t start = 0; start < text.size() && out.size() < 7;) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    if (end - start > 40) out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // An eighth text in mixed scripts, which brings the list to the eight that the batch test asks
  // for.
  out.push_back("中文 research papers on sparse vector search");
  return out;
}

std::vector<std::map<std::int32_t, float>> maps_of(const BM42& b, std::span<const std::string> texts) {
  auto e = b.embed(texts);
  // An error is recorded here and an empty list returned, so the caller carries on without
  // touching a missing result.
  EXPECT_TRUE(e) << e.error().message;
  std::vector<std::map<std::int32_t, float>> out;
  if (e)
    for (const auto& r : *e) out.push_back(as_map(r));
  return out;
}

BM42 bm42_with(std::size_t run_positions, int parallel_runs) {
  Bm42Options o;
  o.model_folder = sparse_emb::testing::standin_folder();
  o.max_length = 256;
  o.run_positions = run_positions;
  o.parallel_runs = parallel_runs;
  auto b = BM42::try_new(o);
  if (!b) throw std::runtime_error(b.error().message);
  return std::move(*b);
}

// A padded batch is run a few texts at a time; each text must come out as from one run
// of the whole batch, and a text alone (a chunk job's run) as it always did.
TEST(Bm42, BatchRunInPartsGivesTheVectorsOfOneRun) {
  const auto texts = real_paragraphs();
  ASSERT_GE(texts.size(), 8u);
  // With texts cut at 256 tokens, eight of them need at most 8 * 256 = 2048 positions, far below a
  // million, so the batch fits in one run.
  const BM42 whole = bm42_with(1'000'000, 1);
  // A limit of 1 is smaller than any text, yet each text still has to run, by itself.
  const BM42 one_text_per_run = bm42_with(1, 1);
  // 512 positions hold two texts of 256 tokens, and up to four such runs may go at once.
  const BM42 two_texts_per_run = bm42_with(512, 4);
  const auto expected = maps_of(whole, texts);
  EXPECT_EQ(maps_of(one_text_per_run, texts), expected);
  EXPECT_EQ(maps_of(two_texts_per_run, texts), expected);

  // Alone, a text is not padded: its vector is that of a batch of one, whichever embedder.
  for (const auto& text : {texts.front(), texts[3], texts.back()}) {
    const std::vector<std::string> alone{text};
    // Compared with the same text alone in the other embedder and not with its entry in expected,
    // which came from a padded batch and may differ in rounding.
    EXPECT_EQ(maps_of(two_texts_per_run, alone), maps_of(whole, alone)) << text.substr(0, 60);
  }
}

TEST(Bm42, ModelBusyTimeCountsRunsNotQueries) {
  // A separate embedder, because the shared one may already have run and its counter would not
  // start at zero.
  const BM42 b = bm42_with(512, 4);
  EXPECT_EQ(b.model_busy_time().count(), 0);
  const auto texts = real_paragraphs();
  // The clock starts before the first thread and is read after the last join, so the wall time
  // encloses every run that the counter can include.
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) callers.emplace_back([&] { ASSERT_TRUE(b.embed(texts)); });
  for (auto& c : callers) c.join();
  const auto wall = std::chrono::steady_clock::now() - before;
  const auto busy = b.model_busy_time();
  EXPECT_GT(busy.count(), 0);
  // Runs at once count once: the busy time never exceeds the wall time they took.
  EXPECT_LE(busy, wall);
  const std::string_view query = "sparse vector search";
  ASSERT_TRUE(b.query_embed(std::span(&query, 1)));
  // Queries are answered without running the model, so the counter must stay exactly where it was.
  EXPECT_EQ(b.model_busy_time(), busy);
}

// The memory runs keep for the next ones is given back once the model rests, once per
// burst of runs, and the model gives the same vectors after that.
TEST(Bm42, MemoryOfRunsIsGivenBackOnceTheModelRests) {
  namespace fm = ::utils::freed_memory;
  Bm42Options o;
  o.model_folder = sparse_emb::testing::standin_folder();
  o.max_length = 512;
  o.parallel_runs = 1;
  // 2048 positions hold four texts of 512 tokens, so a call with eight such texts takes two runs,
  // one after the other.
  o.run_positions = 2048;
  o.release_after = std::chrono::seconds(1);
  auto made = BM42::try_new(o);
  ASSERT_TRUE(made) << made.error().message;
  const BM42& b = *made;
  const std::string long_text = [] {
    std::string t;
    for (const auto& p : real_paragraphs()) t += p + " ";
    return t;
  }();
  const std::vector<std::string> texts(8, long_text);
  // Trimming first hands back what earlier tests freed, so that memory is not mistaken for part of
  // the baseline.
  const std::size_t before = fm::trim_now();

  std::vector<std::map<std::int32_t, float>> first, second;
  // Two overlapping calls form one burst, which must lead to a single release. Each writes its own
  // list, and second is read only after the join.
  std::thread other([&] { second = maps_of(b, texts); });
  first = maps_of(b, texts);
  other.join();
  ASSERT_EQ(first, second);
  // Read straight after the runs, before the one-second rest is over and the memory is given back.
  const std::size_t worked = fm::resident_bytes();
  // At least 100 MB must have been kept, or the fall measured below would prove nothing.
  ASSERT_GT(worked, before + (100u << 20)) << "the runs should have kept their working memory";

  // Given back: resident memory returns to within a quarter of what the runs had kept.
  const auto returned = [&] { return b.memory_releases() == 1 && fm::trim_now() < before + (worked - before) / 4; };
  // With 200 MB before and 600 MB after the runs, memory must fall below 300 MB. The release count
  // is tested first, so trimming starts only once the model has released; a second release would
  // keep the condition false until the time runs out.
  EXPECT_TRUE(test_support::wait_until(returned, std::chrono::seconds(30)))
      << "resident " << (fm::resident_bytes() >> 20) << " MB, before the runs " << (before >> 20) << " MB, after them "
      << (worked >> 20) << " MB";
  EXPECT_EQ(maps_of(b, texts), first);
}

}  // namespace
