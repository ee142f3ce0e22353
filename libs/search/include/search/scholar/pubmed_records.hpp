#pragma once
// The records of one efetch answer (a PubmedArticleSet document), read in one pass.
//
// Every value is text exactly as the document gives it (identifiers, years, Y/N flags are
// never parsed). Leading and trailing XML white space of a text is dropped, except inside
// CDATA sections; a value spread over lines keeps its inner line breaks. Mixed text
// (titles, abstract sections) keeps one blank wherever the document has white space,
// beside its markup too, and none at its ends. An absent optional is distinct from an
// empty text.
//
// Reading is strict inside a record and tolerant around it: a fault (a missing required
// field, a repeated single field, text among the items of a list, markup inside a text
// field) makes the nearest enclosing optional field absent, with a warning, and a fault
// that reaches an article skips that article, with a warning. Only the envelope fails the
// read as a whole: a document that is not well-formed XML, uses an entity it does not
// define, declares entities, holds no PubmedArticle element or text between them. Fields
// the format lets a service leave out are optional even where a paper would like them
// (an abstract, a fore name, a month); book records between the articles are passed over.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace search::scholar::engine::pubmed {

// Inline markup of titles and abstracts, each holding the text inside it (nested markup
// included). Markup of any other kind reads as a plain text piece.
struct Italic {
  std::string text;
  friend bool operator==(const Italic&, const Italic&) = default;
};
struct Sup {
  std::string text;
  friend bool operator==(const Sup&, const Sup&) = default;
};
struct SubTag {
  std::string text;
  friend bool operator==(const SubTag&, const SubTag&) = default;
};
using Inline = std::variant<std::string, SubTag, Italic, Sup>;
using MixedText = std::vector<Inline>;

// The pieces' texts joined with nothing between them (their blanks are their own).
std::string plain_text(const MixedText& pieces);

struct Pmid {
  std::string version;  // @Version
  std::optional<std::string> id;
};

struct CitationDate {               // DateCompleted, DateRevised
  std::optional<std::string> text;  // own text (DateCompleted only)
  std::string year, month, day;
};

struct Issn {
  std::string issn_type;  // @IssnType
  std::optional<std::string> text;
};

struct PubDate {
  std::optional<std::string> text;
  std::optional<std::string> year, month, day;
  std::optional<std::string> medline_date;  // free-text date in place of Year and Month
};

struct JournalIssue {
  std::optional<std::string> cited_medium;  // @CitedMedium
  std::optional<std::string> volume, issue;
  PubDate pub_date;
};

struct Journal {
  std::optional<Issn> issn;
  JournalIssue journal_issue;
  std::optional<std::string> title, iso_abbreviation;
};

struct ArticleTitle {
  MixedText pieces;  // at least one
};

struct ElocationId {
  std::optional<std::string> eid_type, valid_yn;  // @EIdType, @ValidYN
  std::optional<std::string> text;
};

struct ArticleDate {
  std::optional<std::string> date_type;  // @DateType
  std::string year;
  std::optional<std::string> month, day;
};

struct AbstractText {
  MixedText pieces;  // empty when the element is
};

struct Abstract {
  std::vector<AbstractText> abstract_texts;  // one, or one per labelled section
  std::optional<std::string> copyright_information;
};

struct Identifier {
  std::string source;  // @Source
  std::optional<std::string> text;
};

struct AffiliationInfo {
  std::optional<std::string> text;
  std::string affiliation;
};

struct Author {
  std::optional<std::string> valid_yn, equal_contrib;  // @ValidYN, @EqualContrib
  std::optional<std::string> last_name, fore_name, initials;
  std::optional<std::string> collective_name;  // a group author has only this
  std::optional<Identifier> identifier;
  std::vector<AffiliationInfo> affiliation_info;
};

struct AuthorList {
  std::optional<std::string> complete_yn;  // @CompleteYN
  std::vector<Author> authors;             // at least one
};

struct PublicationType {
  std::string ui;  // @UI
  std::optional<std::string> text;
};

struct PublicationTypeList {
  std::optional<std::string> text;
  std::vector<PublicationType> publication_types;  // at least one
};

struct Grant {
  std::optional<std::string> text;
  std::optional<std::string> grant_id, acronym;
  std::string agency;
  std::optional<std::string> country;
};

struct GrantList {
  std::optional<std::string> complete_yn;  // @CompleteYN
  std::optional<std::string> text;
  std::vector<Grant> grants;  // at least one
};

struct Pagination {
  std::optional<std::string> text;
  std::optional<std::string> start_page, end_page, medline_pgn;
};

struct Article {
  std::optional<std::string> pub_model;  // @PubModel
  std::optional<Journal> journal;
  ArticleTitle article_title;
  std::vector<ElocationId> elocation_ids;
  std::optional<Abstract> abstract;
  std::optional<AuthorList> author_list;
  std::optional<std::string> language;
  std::optional<PublicationTypeList> publication_type_list;
  std::optional<ArticleDate> article_date;
  std::optional<Pagination> pagination;
  std::optional<GrantList> grant_list;
};

struct MedlineJournalInfo {
  std::optional<std::string> country;
  std::string medline_ta;
  std::optional<std::string> nlm_unique_id, issn_linking;
};

struct Keyword {
  std::optional<std::string> major_topic_yn;  // @MajorTopicYN
  std::optional<std::string> text;
};

struct KeywordList {
  std::optional<std::string> owner;  // @Owner
  std::vector<Keyword> keywords;     // at least one
};

struct MeshName {                             // DescriptorName, QualifierName
  std::string ui;                             // @UI
  std::optional<std::string> major_topic_yn;  // @MajorTopicYN
  std::optional<std::string> text;
};

struct MeshHeading {
  std::optional<std::string> text;
  MeshName descriptor_name;
  std::optional<std::vector<MeshName>> qualifier_names;  // absent, or at least one
};

struct MeshHeadingList {
  std::optional<std::string> text;
  std::vector<MeshHeading> mesh_headings;  // at least one
};

struct NameOfSubstance {
  std::string ui;  // @UI
  std::optional<std::string> text;
};

struct Chemical {
  std::optional<std::string> text;
  std::string registry_number;
  NameOfSubstance name_of_substance;
};

struct ChemicalList {
  std::optional<std::string> text;
  std::vector<Chemical> chemicals;  // at least one
};

struct CitationSubset {
  std::optional<std::string> text;
};

struct MedlineCitation {
  std::optional<std::string> status, owner, indexing_method;  // @Status, @Owner, @IndexingMethod
  std::optional<Pmid> pmid;
  std::optional<CitationDate> date_revised;
  Article article;
  std::optional<MedlineJournalInfo> medline_journal_info;
  std::optional<KeywordList> keyword_list;
  std::optional<std::string> coi_statement;
  std::optional<CitationDate> date_completed;
  std::optional<ChemicalList> chemical_list;
  std::vector<CitationSubset> citation_subsets;  // records often belong to several ("AIM", "IM")
  std::optional<MeshHeadingList> mesh_heading_list;
};

struct ArticleId {
  std::string id_type;  // @IdType, as written
  std::optional<std::string> text;
};

struct ArticleIdList {
  std::optional<std::string> text;     // own text (the article's list only)
  std::vector<ArticleId> article_ids;  // at least one
};

struct Reference {
  std::optional<std::string> text;
  std::string citation;
  std::optional<ArticleIdList> article_id_list;
};

struct ReferenceList {
  std::vector<Reference> references;  // at least one
};

struct PubMedPubDate {
  std::string pub_status;  // @PubStatus
  std::string year, month, day;
  std::optional<std::string> hour, minute;
};

struct History {
  std::vector<PubMedPubDate> pub_med_pub_dates;  // at least one
};

struct PubmedData {
  std::optional<History> history;
  std::optional<std::string> publication_status;
  std::optional<ArticleIdList> article_id_list;
  std::optional<ReferenceList> reference_list;
};

struct PubmedArticle {
  MedlineCitation medline_citation;
  std::optional<PubmedData> pubmed_data;
};

struct PubmedArticleSet {
  std::vector<PubmedArticle> articles;  // the readable ones, in document order
};

// The document's first element is read as the set, whatever its name. The error text is
// the reader's (for example "missing field `PubmedArticle`", or expat's message with its
// position); warnings name each skipped article or dropped field with the same texts.
tl::expected<PubmedArticleSet, std::string> read_pubmed_article_set(std::string_view document);

}  // namespace search::scholar::engine::pubmed
