// The records of an efetch answer: a faithful two-article document read whole and offline,
// a table of mutations with the article, field or read each one costs, and the engine
// reading that document from a loopback stand-in of the service.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scholar_fixtures.hpp"
#include "search/scholar/esearch_engine.hpp"
#include "search/scholar/pubmed_records.hpp"
#include "test_support/fake_http.hpp"
#include "test_support/log_capture.hpp"
#include "world_run.hpp"

namespace search::scholar::engine::pubmed {
namespace {

using paper::PaperId;
using test_support::FakeHttpServer;
using test_support::FakeRequest;
using test_support::FakeResponse;
using K = PaperId::Kind;

// Puts `dtd_url` in place of the marker, whose seven letters are the 7 in the call. Should the XML
// file lose its marker, find returns npos and replace throws std::out_of_range, so a test stops
// here instead of reading a document without the intended DTD address.
std::string records_fixture(const std::string& dtd_url) {
  auto xml = testing::scholar_fixture("efetch_records.xml");
  xml.replace(xml.find("DTD_URL"), 7, dtd_url);
  return xml;
}

std::string v(const std::optional<std::string>& text) { return text ? *text : "<none>"; }

// Both texts are finished before expect_rows compares anything, so list sizes and optionals are
// asserted ahead of a table whose expressions read through them.
struct Row {
  const char* what;
  std::string actual, expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports all the wrong rows, each
// under its `what` label.
void expect_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.what;
}

TEST(PubmedRecords, EveryFieldOfTheFixtureReadsOfflineAsWritten) {
  FakeHttpServer dtd;  // the document names its DTD there: nothing may ask for it
  test_support::LogCapture logs;
  // The address belongs to a running server, so a reader that tried to load the external DTD would
  // leave a request behind for the next check to find.
  auto read = read_pubmed_article_set(records_fixture(dtd.base_url() + "/pubmed.dtd"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(dtd.requests().empty());
  EXPECT_TRUE(logs.messages().empty());
  ASSERT_EQ(read->articles.size(), 2u);

  // From here on the names are references into `read`, which therefore must stay alive and
  // unchanged until the end of the test.
  const auto& c = read->articles[0].medline_citation;
  const auto& a = c.article;
  // ASSERT_TRUE leaves the test on failure, which matters because the lines below dereference
  // these optionals; reading through an empty one is undefined behaviour.
  ASSERT_TRUE(c.pmid && c.date_completed && c.date_revised && a.journal && a.abstract && a.author_list &&
              a.grant_list && a.publication_type_list && a.article_date && a.pagination && c.medline_journal_info &&
              c.chemical_list && c.mesh_heading_list && c.keyword_list && read->articles[0].pubmed_data);
  const auto& j = *a.journal;
  const auto& authors = a.author_list->authors;
  ASSERT_EQ(authors.size(), 3u);
  const auto& grants = a.grant_list->grants;
  ASSERT_EQ(grants.size(), 2u);
  const auto& mesh = c.mesh_heading_list->mesh_headings;
  ASSERT_EQ(mesh.size(), 2u);
  // The qualifier list is itself optional: a heading without qualifiers has no list rather than an
  // empty one, as the row for the second heading shows. Presence is checked before size for that
  // reason.
  ASSERT_TRUE(mesh[0].qualifier_names);
  ASSERT_EQ(mesh[0].qualifier_names->size(), 2u);
  const auto& d = *read->articles[0].pubmed_data;
  ASSERT_TRUE(d.history && d.article_id_list && d.reference_list);
  const auto& ids = d.article_id_list->article_ids;
  ASSERT_EQ(ids.size(), 5u);
  const auto& refs = d.reference_list->references;
  ASSERT_EQ(refs.size(), 2u);
  ASSERT_EQ(d.history->pub_med_pub_dates.size(), 3u);
  // Dates keep the order of the document, so index 2 is the third one, the `entrez` date. Its hour
  // stays `5`, not padded to `05`, because the parts are kept as text.
  const auto& entrez = d.history->pub_med_pub_dates[2];
  expect_rows({
      {"@Status", v(c.status), "MEDLINE"},
      {"@Owner", v(c.owner), "NLM"},
      {"@IndexingMethod", v(c.indexing_method), "Automated"},
      {"PMID @Version", c.pmid->version, "1"},
      {"PMID text keeps its zeros", v(c.pmid->id), "00123"},
      {"DateCompleted", c.date_completed->year + "-" + c.date_completed->month + "-" + c.date_completed->day,
       "2022-03-14"},
      {"DateCompleted own text", v(c.date_completed->text), "<none>"},
      {"DateRevised", c.date_revised->year + "-" + c.date_revised->month + "-" + c.date_revised->day, "2024-11-02"},
      {"@PubModel", v(a.pub_model), "Print-Electronic"},
      {"ISSN", j.issn->issn_type + " " + v(j.issn->text), "Electronic 1234-5678"},
      {"@CitedMedium", v(j.journal_issue.cited_medium), "Internet"},
      {"Volume/Issue", v(j.journal_issue.volume) + "/" + v(j.journal_issue.issue), "12/4"},
      {"PubDate",
       v(j.journal_issue.pub_date.year) + " " + v(j.journal_issue.pub_date.month) + " " +
           v(j.journal_issue.pub_date.day) + " " + v(j.journal_issue.pub_date.medline_date),
       "2022 Apr <none> <none>"},
      {"Journal Title", v(j.title), "Journal of protein dynamics"},
      {"ISOAbbreviation", v(j.iso_abbreviation), "J Protein Dyn"},
      {"Pagination", v(a.pagination->start_page) + " " + v(a.pagination->end_page) + " " + v(a.pagination->medline_pgn),
       "101 109 101-109"},
      {"ELocationIDs", std::to_string(a.elocation_ids.size()), "2"},
      {"ELocationID 2",
       v(a.elocation_ids[1].eid_type) + " " + v(a.elocation_ids[1].valid_yn) + " " + v(a.elocation_ids[1].text),
       "doi Y 10.1000/jpd.2022.12"},
      {"CopyrightInformation", v(a.abstract->copyright_information), "\u00a9 2022 The Authors."},
      {"@CompleteYN", v(a.author_list->complete_yn), "Y"},
      {"Author 1",
       v(authors[0].valid_yn) + v(authors[0].equal_contrib) + " " + v(authors[0].last_name) + ", " +
           v(authors[0].fore_name) + " (" + v(authors[0].initials) + ")",
       "YY Okafor, Chidi A (CA)"},
      {"Author 1 Identifier", authors[0].identifier->source + " " + v(authors[0].identifier->text),
       "ORCID 0000-0002-1825-0097"},
      {"Author 1 affiliations", std::to_string(authors[0].affiliation_info.size()), "2"},
      {"Author 1 second affiliation", authors[0].affiliation_info[1].affiliation,
       "Institute of Folding, Example City, Norway."},
      {"Author 2, its Suffix skipped",
       v(authors[1].last_name) + " " + v(authors[1].equal_contrib) + " " +
           std::to_string(authors[1].affiliation_info.size()) + (authors[1].identifier ? " id" : ""),
       "Lindqvist <none> 0"},
      {"group author", v(authors[2].collective_name) + " " + v(authors[2].last_name),
       "Protein Dynamics Consortium <none>"},
      {"Language", v(a.language), "eng"},
      {"Grant 1",
       v(grants[0].grant_id) + "|" + v(grants[0].acronym) + "|" + grants[0].agency + "|" + v(grants[0].country),
       "R01 GM000001|GM|NIGMS NIH HHS|United States"},
      {"Grant 2", v(grants[1].grant_id) + "|" + v(grants[1].acronym) + "|" + grants[1].agency,
       "<none>|<none>|Example Research Council"},
      {"PublicationType 2",
       a.publication_type_list->publication_types[1].ui + " " + v(a.publication_type_list->publication_types[1].text),
       "D013485 Research Support, Non-U.S. Gov't"},
      {"ArticleDate",
       v(a.article_date->date_type) + " " + a.article_date->year + "-" + v(a.article_date->month) + "-" +
           v(a.article_date->day),
       "Electronic 2021-12-30"},
      {"MedlineJournalInfo",
       v(c.medline_journal_info->country) + "|" + c.medline_journal_info->medline_ta + "|" +
           v(c.medline_journal_info->nlm_unique_id) + "|" + v(c.medline_journal_info->issn_linking),
       "England|J Protein Dyn|101234567|1234-5678"},
      {"Chemical 2",
       c.chemical_list->chemicals[1].registry_number + " " + c.chemical_list->chemicals[1].name_of_substance.ui + " " +
           v(c.chemical_list->chemicals[1].name_of_substance.text),
       "059QF0KO0R D014867 Water"},
      {"CitationSubset", std::to_string(c.citation_subsets.size()) + " " + v(c.citation_subsets.at(0).text), "1 IM"},
      {"MeshHeading 1",
       mesh[0].descriptor_name.ui + " " + v(mesh[0].descriptor_name.major_topic_yn) + " " +
           v(mesh[0].descriptor_name.text),
       "D004926 N Escherichia coli"},
      {"Qualifier 2",
       (*mesh[0].qualifier_names)[1].ui + " " + v((*mesh[0].qualifier_names)[1].major_topic_yn) + " " +
           v((*mesh[0].qualifier_names)[1].text),
       "Q000502 Y physiology"},
      {"MeshHeading 2 has no qualifier list", mesh[1].qualifier_names ? "list" : "none", "none"},
      {"KeywordList",
       v(c.keyword_list->owner) + " " + v(c.keyword_list->keywords[1].major_topic_yn) + " " +
           v(c.keyword_list->keywords[1].text),
       "NOTNLM N folding kinetics"},
      {"CoiStatement", v(c.coi_statement), "The authors declare no competing interests."},
      {"PubMedPubDate 3",
       entrez.pub_status + " " + entrez.year + "-" + entrez.month + "-" + entrez.day + " " + v(entrez.hour) + ":" +
           v(entrez.minute),
       "entrez 2021-12-31 5:42"},
      {"PubMedPubDate 1 hour", v(d.history->pub_med_pub_dates[0].hour), "<none>"},
      {"PublicationStatus", v(d.publication_status), "ppublish"},
      {"ArticleId 4 type as written", ids[3].id_type + " " + v(ids[3].text), "PMC PMC9000001"},
      {"ArticleId 5 without text", ids[4].id_type + " " + v(ids[4].text), "mid <none>"},
      {"Reference 1",
       refs[0].citation.substr(0, 28) + " " + std::to_string(refs[0].article_id_list->article_ids.size()),
       "Anfinsen CB. Principles that 2"},
      {"Reference 2 without identifiers", refs[1].article_id_list ? "ids" : "none", "none"},
  });

  // Mixed text: one blank wherever the document has white space, beside the markup too,
  // none at the ends; references replaced.
  EXPECT_EQ(a.article_title.pieces, (MixedText{"Folding of ", Italic{"E. coli"}, " proteins at 37 \u00b0C & beyond."}));
  ASSERT_EQ(a.abstract->abstract_texts.size(), 2u);
  // Plain runs stay strings while superscript and subscript become pieces of their own type, so
  // the comparison checks both the text and where it is split. Flattened by to_paper, the same
  // pieces give `Rates rose by 103 in H2O.`
  EXPECT_EQ(a.abstract->abstract_texts[1].pieces,
            (MixedText{"Rates rose by 10", Sup{"3"}, " in H", SubTag{"2"}, "O."}));

  // The second article is the sparse one: it shows what absence looks like for fields that the
  // first article fills.
  const auto& second = read->articles[1].medline_citation;
  EXPECT_EQ(v(second.article.journal->journal_issue.pub_date.medline_date), "1998 Dec-1999 Jan");
  // A range such as `1998 Dec-1999 Jan` stays in medline_date and is not split into year and month
  // at this level. Taking 1998 out of it is left to to_paper.
  EXPECT_FALSE(second.article.journal->journal_issue.pub_date.year);
  // Bold and MathML read as their text.
  EXPECT_EQ(second.article.article_title.pieces, (MixedText{"Energy of x", Sup{"2"}, " and y"}));
  EXPECT_FALSE(second.article.abstract);
  EXPECT_FALSE(second.article.author_list->authors[0].fore_name);
  EXPECT_EQ(v(second.article.pagination->medline_pgn) + v(second.article.pagination->start_page), "7-9<none>");
  // One present field makes the whole expression true, so this single check demands that all six
  // are absent.
  EXPECT_FALSE(second.date_completed || second.keyword_list || second.mesh_heading_list || second.chemical_list ||
               second.article.grant_list || second.article.article_date);
}

// Follows the same two articles one step further, through to_paper, where optional fields and
// typed pieces turn into the flat record used for search results.
TEST(PubmedRecords, PapersFromTheFixture) {
  auto read = read_pubmed_article_set(records_fixture("http://127.0.0.1:9/pubmed.dtd"));
  ASSERT_TRUE(read) << read.error();
  auto first = to_paper(read->articles[0]);
  EXPECT_EQ(first.title, "Folding of E. coli proteins at 37 \u00b0C & beyond.");
  // Names are turned round to fore name and last name. The group author has neither and appears
  // under its collective name, in its place in the list.
  EXPECT_EQ(first.authors,
            (std::vector<std::string>{"Chidi A Okafor", "Maja Lindqvist", "Protein Dynamics Consortium"}));
  EXPECT_EQ(first.year, 2021);  // the electronic article date before the issue's
  // The comparison fixes the order as well as the values. The document lists five identifiers, but
  // the `mid` one has no text and leaves no entry; the type written `PMC` in capitals still maps
  // to Kind::Pmc.
  EXPECT_EQ(first.paper_id, (std::vector<PaperId>{{K::PubMed, "00123"},
                                                  {K::Doi, "10.1000/jpd.2022.12"},
                                                  {K::Pii, "S1234-5678(22)00012-3"},
                                                  {K::Pmc, "PMC9000001"}}));
  // The identifier goes into the address as text, so the leading zeros survive; a detour through a
  // number would give 123.
  EXPECT_EQ(first.url, "https://pubmed.ncbi.nlm.nih.gov/00123");
  // The two abstract sections are joined by a single blank, and the superscript falls flat against
  // its base, which turns 10 to the third into `103`.
  EXPECT_EQ(first.abstract_text, "Proteins fold in vivo within milliseconds. Rates rose by 103 in H2O.");
  EXPECT_EQ(first.cites_ids, (std::vector<std::string>{"S1234-5678(22)00012-3", "10.1000/jpd.2022.12"}));
  EXPECT_EQ(first.citations, 0);
  // Converting the same article twice gives two different uuids, so a uuid identifies one
  // conversion and cannot be used to recognise a repeated article.
  EXPECT_NE(first.uuid, to_paper(read->articles[0]).uuid);
  auto second = to_paper(read->articles[1]);
  EXPECT_EQ(second.title, "Energy of x2 and y");
  // With no fore name the last name stands alone, without a leading blank.
  EXPECT_EQ(second.authors, std::vector<std::string>{"Noether"});
  EXPECT_EQ(second.year, 1998);  // MedlineDate's leading year, not the revision date
  // The missing abstract, an empty optional in the record, becomes an empty string here, so the
  // paper no longer tells absent from empty.
  EXPECT_EQ(second.abstract_text, "");
}

// The defaults describe a harmless change: a case that gives only a name and replacements expects
// a successful read, two articles, no warnings and no further check.
struct Mutation {
  const char* name;
  std::vector<std::pair<std::string, std::string>> replace;  // every occurrence, in order
  std::string error = {};                                    // non-empty: the read fails with a text starting so
  std::size_t articles = 2;
  std::vector<std::string> warnings = {};
  std::function<void(const PubmedArticleSet&)> check = {};
};

// Shows how far damage spreads. A bad optional field is dropped with a warning, a bad article is
// skipped with a warning, and damage to the document itself fails the read. A missing required
// part climbs to the nearest optional element: a grant without its agency costs the whole
// GrantList, but not the article.
TEST(PubmedRecords, MutationsCostTheArticleTheFieldOrTheRead) {
  const std::string fixture = records_fixture("http://127.0.0.1:9/pubmed.dtd");
  // Has to match the fixture byte for byte, line breaks and indentation included. The case that
  // puts text among the authors reuses it with substr(9), which drops the nine characters of
  // `</Author>` so that the stray text fits between the closing tag and the next author.
  const std::string first_author = "</Author>\n          <Author ValidYN=\"Y\">\n            <LastName>Lindqvist";
  const std::string between_articles = "  </PubmedArticle>\n  <PubmedArticle>";
  // Holds 100,000 opening tags and then as many closing ones. A reader or a destructor that
  // recursed once per level would need that many stack frames.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<d>";
  for (int i = 0; i < 100000; ++i) deep += "</d>";
  // The spelled-out return type keeps this a reference into the set; a deduced one would copy the
  // citation. at(0) throws if no article was read, instead of reading past the end.
  const auto first = [](const PubmedArticleSet& s) -> const MedlineCitation& {
    return s.articles.at(0).medline_citation;
  };
  const std::vector<Mutation> cases = {
      {"no Abstract",
       {{"<Abstract>", "<Other>"}, {"</Abstract>", "</Other>"}},
       "",
       2,
       {},
       [&](const auto& s) { EXPECT_FALSE(first(s).article.abstract); }},
      {"labelled sections split by the copyright",
       {{"</AbstractText>\n          <AbstractText Label=\"RESULTS\"",
         "</AbstractText><CopyrightInformation>c</CopyrightInformation><AbstractText Label=\"RESULTS\""}},
       "",
       2,
       {"reading Article without `Abstract`: duplicate field `AbstractText`"},
       [&](const auto& s) { EXPECT_FALSE(first(s).article.abstract); }},
      {"a non-breaking space entity", {{"Proteins fold", "Proteins&nbsp;fold"}}, "undefined entity &nbsp;"},
      {"an article without MedlineCitation among good ones",
       {{between_articles, "  </PubmedArticle><PubmedArticle><PubmedData/></PubmedArticle>\n  <PubmedArticle>"}},
       "",
       2,
       {"skipping unreadable PubmedArticle number 2: missing field `MedlineCitation`"},
       [](const auto& s) { EXPECT_EQ(v(s.articles.at(1).medline_citation.pmid->id), "456"); }},
      {"a book record between the articles",
       {{between_articles,
         "  </PubmedArticle><PubmedBookArticle><BookDocument/></PubmedBookArticle>\n  <PubmedArticle>"}}},
      {"no article readable",
       {{"<ArticleTitle>", "<ArticleTitle>x</ArticleTitle><ArticleTitle>"}},
       "",
       0,
       {"skipping unreadable PubmedArticle number 1: duplicate field `ArticleTitle`",
        "skipping unreadable PubmedArticle number 2: duplicate field `ArticleTitle`"}},
      {"an empty title",
       {{"<ArticleTitle>Folding", "<ArticleTitle/><Other>Folding"}, {"beyond.</ArticleTitle>", "</Other>"}},
       "",
       1,
       {"skipping unreadable PubmedArticle number 1: missing field `$value`"}},
      {"a grant without its agency",
       {{"<Agency>Example Research Council</Agency>", ""}},
       "",
       2,
       {"reading Article without `GrantList`: missing field `Agency`"},
       [&](const auto& s) { EXPECT_FALSE(first(s).article.grant_list); }},
      {"grants in two runs",
       {{"</Grant>\n          <Grant>", "</Grant><Note/><Grant>"}},
       "",
       2,
       {"reading Article without `GrantList`: duplicate field `Grant`"}},
      {"text among the authors",
       {{first_author, "</Author>x\"y&#9;z\\" + first_author.substr(9)}},
       "",
       2,
       {"reading Article without `AuthorList`: invalid type: string \"x\\\"y\\tz\\\\\", expected struct Author"},
       [&](const auto& s) { EXPECT_FALSE(first(s).article.author_list); }},
      {"a long text among the keywords, quoted by its head",
       {{"folding kinetics</Keyword>", "folding kinetics</Keyword>" + std::string(5000, 'x')}},
       "",
       2,
       {"reading MedlineCitation without `KeywordList`: invalid type: string \"" + std::string(2000, 'x') +
        "\", expected struct Keyword"}},
      {"markup in a text field",
       {{"<Language>eng</Language>", "<Language>eng<b/></Language>"}},
       "",
       2,
       {"reading Article without `Language`: unexpected element `b` in a text field"},
       [&](const auto& s) { EXPECT_FALSE(first(s).article.language); }},
      {"a second and third CitationSubset",
       {{"<CitationSubset>IM</CitationSubset>",
         "<CitationSubset>IM</CitationSubset><CitationSubset>AIM</CitationSubset>"
         "<CitationSubset>X</CitationSubset>"}},
       "",
       2,
       {},
       [&](const auto& s) {
         // ASSERT_EQ leaves only this lambda, but that is enough to protect the index below.
         // Repeated elements form a list only while they stand side by side: three in a row give
         // three entries, whereas IM, a Note and then AIM count as a duplicate field, and the next
         // case loses the whole list.
         ASSERT_EQ(first(s).citation_subsets.size(), 3u);
         EXPECT_EQ(v(first(s).citation_subsets[1].text), "AIM");
       }},
      {"CitationSubsets in two runs",
       {{"<CitationSubset>IM</CitationSubset>",
         "<CitationSubset>IM</CitationSubset><Note/><CitationSubset>AIM</CitationSubset>"}},
       "",
       2,
       {"reading MedlineCitation without `CitationSubset`: duplicate field `CitationSubset`"},
       [&](const auto& s) { EXPECT_TRUE(first(s).citation_subsets.empty()); }},
      {"a heading without its descriptor",
       {{"<DescriptorName UI=\"D017510\" MajorTopicYN=\"Y\">Protein Folding</DescriptorName>", ""}},
       "",
       2,
       {"reading MedlineCitation without `MeshHeadingList`: missing field `DescriptorName`"},
       [&](const auto& s) { EXPECT_FALSE(first(s).mesh_heading_list); }},
      {"a keyword split by markup",
       {{">chaperones<", ">chap<i>er</i>ones<"}},
       "",
       2,
       {"reading Keyword without `$text`: duplicate field `$text`"},
       [&](const auto& s) { EXPECT_FALSE(first(s).keyword_list->keywords[0].text); }},
      {"a keyword ending in markup",
       {{">chaperones<", ">chap<i>erones</i><"}},
       "",
       2,
       {},
       [&](const auto& s) { EXPECT_EQ(v(first(s).keyword_list->keywords[0].text), "chap"); }},
      {"a PMID without its version",
       {{"<PMID Version=\"1\">00123</PMID>", "<PMID>00123</PMID>"}},
       "",
       2,
       {"reading MedlineCitation without `PMID`: missing field `@Version`"},
       [&](const auto& s) { EXPECT_FALSE(first(s).pmid); }},
      {"an article date without its year",
       {{"<Year>2021</Year>\n          <Month>12</Month>\n          <Day>30", "<Day>30"}},
       "",
       2,
       {"reading Article without `ArticleDate`: missing field `Year`"},
       [](const auto& s) { EXPECT_EQ(to_paper(s.articles.at(0)).year, 2022); }},
      {"CDATA and references in a text",
       {{"The authors declare no competing interests.", "<![CDATA[a < b]]> &amp; &#x3B1;<!-- note --> and\n  more"}},
       "",
       2,
       {},
       [&](const auto& s) { EXPECT_EQ(v(first(s).coi_statement), "a < b & \u03b1 and\n  more"); }},
      {"CDATA keeps its blanks, other text is trimmed",
       {{"<CoiStatement>The authors declare no competing interests.",
         "<CoiStatement>\n  <![CDATA[ a  < b ]]> and <![CDATA[c ]]>\n"}},
       "",
       2,
       {},
       [&](const auto& s) { EXPECT_EQ(v(first(s).coi_statement), " a  < b  and c "); }},
      {"blanks between markup and inside nested markup",
       {{"<i>E. coli</i> proteins", "<i>E.\n  <b>coli</b>\n  <b>K</b></i>\t<sup>12</sup>  proteins"}},
       "",
       2,
       {},
       [&](const auto& s) {
         // Traces the blanks. The line break after `E.` becomes one blank; the one between the two
         // bold elements inside the italic vanishes, giving `coliK`; the tab before the
         // superscript stays as a blank, giving `K 12`; the two blanks after it shrink to one.
         EXPECT_EQ(plain_text(first(s).article.article_title.pieces),
                   "Folding of E. coliK 12 proteins at 37 \u00b0C & beyond.");
       }},
      {"undeclared attributes and elements",
       {{"<Article PubModel", "<Article Extra=\"1\" PubModel"},
        {"<Language>", "<Unknown a=\"b\"><x/></Unknown><Language>"}}},
      {"100,000 nested elements, passed over or read as text",
       {{"<Language>eng", deep + "<Language>eng"}, {"<i>E. coli", "<i>E." + deep + " coli"}},
       "",
       2,
       {},
       [&](const auto& s) {
         // The nested elements hold no text, so the title reads as if they were not there. The
         // other copy stands in front of Language, where the article reader has to pass over it as
         // an unknown element.
         EXPECT_EQ(plain_text(first(s).article.article_title.pieces),
                   "Folding of E. coli proteins at 37 \u00b0C & beyond.");
       }},
      {"elements marked nil",
       {{"<CoiStatement>", "<CoiStatement xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\">"},
        {"<MedlineJournalInfo>",
         "<MedlineJournalInfo xmlns:s=\"http://www.w3.org/2001/XMLSchema-instance\" s:nil=\"1\">"},
        {"<PubDate>\n              <Year>2022",
         "<PubDate xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"><Year>2022"},
        {"<Language>eng", "<Language xsi:nil=\"true\">eng"}},
       "",
       2,
       {},
       [&](const auto& s) {
         // The mark is recognised by its namespace and not by its prefix: `xsi:nil` with `true`
         // and `s:nil` with `1` act alike. The statement's text is still in the document, yet the
         // field reads as absent.
         EXPECT_FALSE(first(s).coi_statement);
         EXPECT_FALSE(first(s).medline_journal_info);  // optional: absent, its required parts unread
         EXPECT_FALSE(
             first(s).article.journal->journal_issue.pub_date.year);  // required PubDate kept, its children not
         EXPECT_EQ(v(first(s).article.language), "eng");              // the prefix is bound to nothing
       }},
      {"another root name", {{"<PubmedArticleSet>", "<Root>"}, {"</PubmedArticleSet>", "</Root>"}}},
      {"junk after the root", {{"</PubmedArticleSet>", "</PubmedArticleSet>\n</oops><<&bad;"}}},
      {"text before the first article", {{"<PubmedArticleSet>", "<PubmedArticleSet>junk"}}},
      {"text between the articles",
       {{between_articles, "  </PubmedArticle>junk<PubmedArticle>"}},
       "invalid type: string \"junk\", expected struct PubmedArticle"},
      {"no article at all",
       {{"<PubmedArticle>", "<Other>"}, {"</PubmedArticle>", "</Other>"}},
       "missing field `PubmedArticle`"},
      {"an entity declaration",
       {{"pubmed.dtd\">", "pubmed.dtd\" [<!ENTITY e \"y\">]>"}},
       "entity declarations are not accepted: e"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one mutation cannot carry over into the next.
    std::string xml = fixture;
    for (const auto& [from, to] : c.replace) {
      // Without this check a pattern that no longer fits the fixture would leave the document
      // unchanged, and a case that expects a clean read would pass without testing anything.
      ASSERT_NE(xml.find(from), std::string::npos) << c.name << ": " << from;
      // The search resumes behind the inserted text because a replacement may contain its own
      // pattern: `<Language>` becomes an unknown element followed by `<Language>`, and searching
      // again from the same place would never end.
      for (auto at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
        xml.replace(at, from.size(), to);
    }
    // Created anew for each case and only after the edits, so the messages compared below come
    // from this one read.
    test_support::LogCapture logs;
    auto read = read_pubmed_article_set(xml);
    // A case with an error is finished once the error matches; its article count, warnings and
    // check are not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      // rfind with position 0 can match only at the very start, so the expected text is a prefix
      // and the rest of the message may vary.
      EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << c.name << ": " << read.error();
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    // Zero articles can still be a success: when both are unreadable the read returns an empty set
    // and two warnings. Only a document with no PubmedArticle element at all is an error.
    EXPECT_EQ(read->articles.size(), c.articles) << c.name;
    // Compares the complete list, so an extra warning, a missing one or a different order fails
    // the case. For cases that name no warnings this demands silence.
    EXPECT_EQ(logs.messages(), c.warnings) << c.name;
    // Calling an empty std::function throws std::bad_function_call, hence the test for cases that
    // bring no check.
    if (c.check) c.check(*read);
  }
  // Input that ends too soon: nothing at all, a prolog with no root, and elements that are never
  // closed.
  for (const char* broken : {"", "<?xml version=\"1.0\"?>", "<PubmedArticleSet><PubmedArticle>"})
    EXPECT_FALSE(read_pubmed_article_set(broken)) << broken;
  // A document cut off half way fails as a whole; the caller does not get the part that arrived
  // before the cut.
  EXPECT_FALSE(read_pubmed_article_set(fixture.substr(0, fixture.size() / 2)));
}

// Runs the whole path: esearch supplies the identifiers, efetch is asked for exactly those, and
// the answer goes through the same reader and conversion as above.
TEST(PubmedRecords, TheEngineReadsTheDocumentFromTheService) {
  FakeHttpServer fake;
  std::string answer = records_fixture(fake.base_url() + "/pubmed.dtd");
  fake.route("GET", "/eutils/esearch.fcgi", [](const FakeRequest&) {
    return FakeResponse::json(R"({"header":{},"esearchresult":{"count":"2","idlist":["00123","456"]}})");
  });
  // Captures `answer` by reference, so the edits further down change what the next search receives
  // without a new route.
  fake.route("GET", "/eutils/efetch.fcgi",
             [&answer](const FakeRequest&) { return FakeResponse::text(answer, 200, "text/xml; charset=UTF-8"); });
  ESearchEngine engine(fake.base_url() + "/eutils", "pubmed");
  test_support::LogCapture logs;
  auto papers = testing::run(engine.search("protein folding & c", 0, 2));
  ASSERT_TRUE(papers) << papers.error().text();
  ASSERT_EQ(papers->size(), 2u);
  EXPECT_EQ((*papers)[1].title, "Energy of x2 and y");
  // Encoding matters here: blanks become `+` and the ampersand `%26`. Left bare, it would end the
  // term and begin another parameter.
  EXPECT_EQ(fake.requests_to("/eutils/esearch.fcgi").at(0).query,
            "retmode=json&usehistory=y&db=pubmed&term=protein+folding+%26+c&retstart=0&retmax=2");
  // The identifiers travel as the text esearch returned, zeros included, joined by a comma that is
  // encoded as `%2C`.
  EXPECT_EQ(fake.requests_to("/eutils/efetch.fcgi").at(0).query,
            "db=pubmed&retmode=xml&rettype=abstract&id=00123%2C456");
  EXPECT_TRUE(fake.requests_to("/pubmed.dtd").empty());
  // The capture stays open during the later searches, so this count has to be taken before they
  // can add to it.
  EXPECT_EQ(logs.count_prefix("[esearch-efetch]: pubmed deserialized successfully"), 1u);
  EXPECT_TRUE(logs.contains(R"([esearch-esearch]: result EsearchResult { idlist: ["00123", "456"] })"));
  EXPECT_TRUE(logs.contains(R"(search `protein folding & c` result: ["00123", "456"])"));

  // One unreadable article costs only itself; a document that is not XML fails the search.
  answer.replace(answer.find("<ArticleTitle>Energy"), 14, "<ArticleTitle/><Other>");
  // Looks for the closing tag only from `<Other>` onwards, since a search from the start would hit
  // the first article's title. The 15 is the length of `</ArticleTitle>`, as 14 is that of the
  // opening tag. The result is an empty title followed by an unknown element holding the old text.
  answer.replace(answer.find("</ArticleTitle>", answer.find("<Other>")), 15, "</Other>");
  papers = testing::run(engine.search("q", 0, 2));
  ASSERT_TRUE(papers) << papers.error().text();
  EXPECT_EQ(papers->size(), 1u);
  EXPECT_EQ(logs.count_prefix("skipping unreadable PubmedArticle number 2: missing field `$value`"), 1u);
  // Still served with status 200, so the failure has to come from the parser: `html` is never
  // closed and the text ends while an element is open.
  answer = "<html><body>Service unavailable</body>";
  papers = testing::run(engine.search("q", 0, 2));
  ASSERT_FALSE(papers);
  EXPECT_EQ(papers.error().text().rfind("deserialize xml error on `esearch_pubmed`, no element found at line 1", 0), 0u)
      << papers.error().text();
}

}  // namespace
}  // namespace search::scholar::engine::pubmed
