/*
 * Builds the tables that tell a reader how the XML elements of a PubMed answer map onto C++
 * records. Each accessor hands out one function-local static table, and a parent names its
 * children's accessors as template arguments of record and list, so everything hangs from
 * pubmed_article_set. No table leads back to one of its ancestors. Keys that start with @ name
 * attributes, $text names an element's own text, and the other keys name child elements. Children
 * stand above their parents because a function has to be declared before it can be a template
 * argument.
 */
#include "tables.hpp"

// Keys, order and record names follow the published article format. A field is required
// only where an article means nothing without it or the format never leaves it out;
// whatever services omit in practice (abstracts, fore names, months, attributes with a
// default in the format's DTD) is optional.
namespace search::scholar::engine::pubmed::tables {

namespace {

using fields::list;
using fields::mixed;
using fields::Presence;
using fields::record;
using fields::TableOf;
using fields::text;

// R appears only in the result type, so it cannot be deduced and each call has to spell it out.
// The vector is taken by value and moved on, which lets callers pass a braced list or a helper's
// result alike. The names passed here are string literals, so a view of one cannot dangle.
template <class R>
TableOf<R> table(std::string_view name, std::vector<fields::Field> fields) {
  return TableOf<R>{{name, std::move(fields)}};
}

const TableOf<PubmedArticle>& pubmed_article();
const TableOf<MedlineCitation>& medline_citation();
const TableOf<PubmedData>& pubmed_data();
const TableOf<Article>& article();

// Inline pieces carry no table: the reader takes their text.

const TableOf<Pmid>& pmid() {
  // Built on the first call and shared by later ones; the language guarantees a single
  // initialization even when several threads make the first call together. The other tables follow
  // the same pattern. The name Pmid is not the key the element is found by: medline_citation
  // attaches this table under "PMID".
  static const auto t = table<Pmid>("Pmid", {text<&Pmid::version>("@Version"), text<&Pmid::id>("$text")});
  return t;
}

// Returns a fresh vector on each call, so date_completed can extend its own copy without touching
// date_revised. A change made here reaches both tables.
std::vector<fields::Field> date_fields() {
  return {text<&CitationDate::year>("Year"), text<&CitationDate::month>("Month"), text<&CitationDate::day>("Day")};
}

const TableOf<CitationDate>& date_completed() {
  static const auto t = [] {
    auto f = date_fields();
    // Puts $text ahead of Year, Month and Day. CitationDate serves two tables, but this one alone
    // has a field for CitationDate::text; reading through date_revised never fills that member.
    f.insert(f.begin(), text<&CitationDate::text>("$text"));
    return table<CitationDate>("DateCompleted", std::move(f));
  }();
  return t;
}

const TableOf<CitationDate>& date_revised() {
  static const auto t = table<CitationDate>("DateRevised", date_fields());
  return t;
}

const TableOf<Issn>& issn() {
  static const auto t = table<Issn>("Issn", {text<&Issn::issn_type>("@IssnType"), text<&Issn::text>("$text")});
  return t;
}

// A journal date comes either in parts or as one free phrase in MedlineDate, such as "1998
// Dec-1999 Jan" for an issue that spans two months. The table does not turn the phrase into a year
// and a month, so code that needs a year has to consider both forms. Month is read as text because
// the format uses names such as "Feb" as well as digits.
const TableOf<PubDate>& pub_date() {
  static const auto t = table<PubDate>(
      "PubDate", {text<&PubDate::text>("$text"), text<&PubDate::year>("Year"), text<&PubDate::month>("Month"),
                  text<&PubDate::day>("Day"), text<&PubDate::medline_date>("MedlineDate")});
  return t;
}

const TableOf<JournalIssue>& journal_issue() {
  static const auto t = table<JournalIssue>(
      "JournalIssue", {text<&JournalIssue::cited_medium>("@CitedMedium"), text<&JournalIssue::volume>("Volume"),
                       text<&JournalIssue::issue>("Issue"), record<&JournalIssue::pub_date, pub_date>("PubDate")});
  return t;
}

// XML names are case-sensitive, so keys such as "ISSN" and "ISOAbbreviation" must keep the
// format's capitals even though the members and record names are spelled differently.
const TableOf<Journal>& journal() {
  static const auto t = table<Journal>(
      "Journal", {record<&Journal::issn, issn>("ISSN"), record<&Journal::journal_issue, journal_issue>("JournalIssue"),
                  text<&Journal::title>("Title"), text<&Journal::iso_abbreviation>("ISOAbbreviation")});
  return t;
}

// mixed takes no key because it covers the element's whole content rather than one child. A title
// with a subscript, for example, is text, then an inline element, then text again, which a single
// text field could not describe. Presence is Required here, since an article is of no use without
// its title.
const TableOf<ArticleTitle>& article_title() {
  static const auto t = table<ArticleTitle>("ArticleTitle", {mixed<&ArticleTitle::pieces>(Presence::Required)});
  return t;
}

// An article can carry several of these, for example a DOI and a publisher's item identifier, and
// EIdType tells them apart. ValidYN is only passed along: nothing in this table drops an
// identifier marked "N".
const TableOf<ElocationId>& elocation_id() {
  static const auto t =
      table<ElocationId>("ElocationId", {text<&ElocationId::eid_type>("@EIdType"),
                                         text<&ElocationId::valid_yn>("@ValidYN"), text<&ElocationId::text>("$text")});
  return t;
}

const TableOf<ArticleDate>& article_date() {
  static const auto t =
      table<ArticleDate>("ArticleDate", {text<&ArticleDate::date_type>("@DateType"), text<&ArticleDate::year>("Year"),
                                         text<&ArticleDate::month>("Month"), text<&ArticleDate::day>("Day")});
  return t;
}

// Defaulted, where the title is Required: a section without content need not make the article
// unreadable. The table has no attribute fields, so the section labels of a structured abstract,
// such as "METHODS", have no member to go to.
const TableOf<AbstractText>& abstract_text() {
  static const auto t = table<AbstractText>("AbstractText", {mixed<&AbstractText::pieces>(Presence::Defaulted)});
  return t;
}

const TableOf<Abstract>& abstract() {
  static const auto t = table<Abstract>("Abstract", {list<&Abstract::abstract_texts, abstract_text>("AbstractText"),
                                                     text<&Abstract::copyright_information>("CopyrightInformation")});
  return t;
}

const TableOf<Identifier>& identifier() {
  static const auto t =
      table<Identifier>("Identifier", {text<&Identifier::source>("@Source"), text<&Identifier::text>("$text")});
  return t;
}

const TableOf<AffiliationInfo>& affiliation_info() {
  static const auto t = table<AffiliationInfo>(
      "AffiliationInfo", {text<&AffiliationInfo::text>("$text"), text<&AffiliationInfo::affiliation>("Affiliation")});
  return t;
}

// Covers both kinds of author. A person has LastName with perhaps ForeName and Initials, while a
// group has CollectiveName instead, so code that builds a display name must be ready for either
// set to be absent. Affiliations are marked Defaulted because many authors come without one.
const TableOf<Author>& author() {
  static const auto t = table<Author>(
      "Author",
      {text<&Author::valid_yn>("@ValidYN"), text<&Author::equal_contrib>("@EqualContrib"),
       text<&Author::last_name>("LastName"), text<&Author::fore_name>("ForeName"), text<&Author::initials>("Initials"),
       text<&Author::collective_name>("CollectiveName"), record<&Author::identifier, identifier>("Identifier"),
       list<&Author::affiliation_info, affiliation_info>("AffiliationInfo", Presence::Defaulted)});
  return t;
}

// CompleteYN is "N" when the list names only some of the authors, so the length of the list is not
// always the number of authors.
const TableOf<AuthorList>& author_list() {
  static const auto t = table<AuthorList>(
      "AuthorList", {text<&AuthorList::complete_yn>("@CompleteYN"), list<&AuthorList::authors, author>("Author")});
  return t;
}

const TableOf<PublicationType>& publication_type() {
  static const auto t = table<PublicationType>(
      "PublicationType", {text<&PublicationType::ui>("@UI"), text<&PublicationType::text>("$text")});
  return t;
}

const TableOf<PublicationTypeList>& publication_type_list() {
  static const auto t = table<PublicationTypeList>(
      "PublicationTypeList", {text<&PublicationTypeList::text>("$text"),
                              list<&PublicationTypeList::publication_types, publication_type>("PublicationType")});
  return t;
}

const TableOf<Grant>& grant() {
  static const auto t = table<Grant>(
      "Grant", {text<&Grant::text>("$text"), text<&Grant::grant_id>("GrantID"), text<&Grant::acronym>("Acronym"),
                text<&Grant::agency>("Agency"), text<&Grant::country>("Country")});
  return t;
}

const TableOf<GrantList>& grant_list() {
  static const auto t =
      table<GrantList>("GrantList", {text<&GrantList::complete_yn>("@CompleteYN"), text<&GrantList::text>("$text"),
                                     list<&GrantList::grants, grant>("Grant")});
  return t;
}

// MedlinePgn may shorten the last page: "123-9" stands for pages 123 to 129, which the same
// element can give as StartPage 123 and EndPage 129. The three are read independently and none is
// worked out from another.
const TableOf<Pagination>& pagination() {
  static const auto t = table<Pagination>(
      "Pagination", {text<&Pagination::text>("$text"), text<&Pagination::start_page>("StartPage"),
                     text<&Pagination::end_page>("EndPage"), text<&Pagination::medline_pgn>("MedlinePgn")});
  return t;
}

// The article's DOI can turn up here among the ELocationID items and again in the ArticleIdList of
// PubmedData. The two places are read separately and not compared, so a consumer has to choose or
// merge them.
const TableOf<Article>& article() {
  static const auto t = table<Article>(
      "Article",
      {text<&Article::pub_model>("@PubModel"), record<&Article::journal, journal>("Journal"),
       record<&Article::article_title, article_title>("ArticleTitle"),
       list<&Article::elocation_ids, elocation_id>("ELocationID", Presence::Defaulted),
       record<&Article::abstract, abstract>("Abstract"), record<&Article::author_list, author_list>("AuthorList"),
       text<&Article::language>("Language"),
       record<&Article::publication_type_list, publication_type_list>("PublicationTypeList"),
       record<&Article::article_date, article_date>("ArticleDate"),
       record<&Article::pagination, pagination>("Pagination"), record<&Article::grant_list, grant_list>("GrantList")});
  return t;
}

const TableOf<MedlineJournalInfo>& medline_journal_info() {
  static const auto t =
      table<MedlineJournalInfo>("MedlineJournalInfo", {text<&MedlineJournalInfo::country>("Country"),
                                                       text<&MedlineJournalInfo::medline_ta>("MedlineTA"),
                                                       text<&MedlineJournalInfo::nlm_unique_id>("NlmUniqueID"),
                                                       text<&MedlineJournalInfo::issn_linking>("ISSNLinking")});
  return t;
}

// list takes a table for its items, so even an element that holds nothing but text gets a record
// of its own with a single $text field.
const TableOf<CitationSubset>& citation_subset() {
  static const auto t = table<CitationSubset>("CitationSubset", {text<&CitationSubset::text>("$text")});
  return t;
}

const TableOf<Keyword>& keyword() {
  static const auto t =
      table<Keyword>("Keyword", {text<&Keyword::major_topic_yn>("@MajorTopicYN"), text<&Keyword::text>("$text")});
  return t;
}

const TableOf<KeywordList>& keyword_list() {
  static const auto t = table<KeywordList>(
      "KeywordList", {text<&KeywordList::owner>("@Owner"), list<&KeywordList::keywords, keyword>("Keyword")});
  return t;
}

// Descriptors and qualifiers have the same shape and share MeshName; the two tables built from
// this list differ only in their record names. A field added here appears in both.
std::vector<fields::Field> mesh_name_fields() {
  return {text<&MeshName::ui>("@UI"), text<&MeshName::major_topic_yn>("@MajorTopicYN"), text<&MeshName::text>("$text")};
}

const TableOf<MeshName>& descriptor_name() {
  static const auto t = table<MeshName>("DescriptorName", mesh_name_fields());
  return t;
}

const TableOf<MeshName>& qualifier_name() {
  static const auto t = table<MeshName>("QualifierName", mesh_name_fields());
  return t;
}

// One heading pairs a single descriptor with its qualifiers, such as "Neoplasms" with "genetics"
// and "drug therapy". Each name carries its own MajorTopicYN, so a qualifier can be a major topic
// while its descriptor is not.
const TableOf<MeshHeading>& mesh_heading() {
  static const auto t =
      table<MeshHeading>("MeshHeading", {text<&MeshHeading::text>("$text"),
                                         record<&MeshHeading::descriptor_name, descriptor_name>("DescriptorName"),
                                         list<&MeshHeading::qualifier_names, qualifier_name>("QualifierName")});
  return t;
}

const TableOf<MeshHeadingList>& mesh_heading_list() {
  static const auto t = table<MeshHeadingList>(
      "MeshHeadingList",
      {text<&MeshHeadingList::text>("$text"), list<&MeshHeadingList::mesh_headings, mesh_heading>("MeshHeading")});
  return t;
}

const TableOf<NameOfSubstance>& name_of_substance() {
  static const auto t = table<NameOfSubstance>(
      "NameOfSubstance", {text<&NameOfSubstance::ui>("@UI"), text<&NameOfSubstance::text>("$text")});
  return t;
}

// RegistryNumber has to stay text: the values include hyphenated numbers such as "50-78-2" and
// enzyme codes that start with "EC".
const TableOf<Chemical>& chemical() {
  static const auto t =
      table<Chemical>("Chemical", {text<&Chemical::text>("$text"), text<&Chemical::registry_number>("RegistryNumber"),
                                   record<&Chemical::name_of_substance, name_of_substance>("NameOfSubstance")});
  return t;
}

const TableOf<ChemicalList>& chemical_list() {
  static const auto t = table<ChemicalList>(
      "ChemicalList", {text<&ChemicalList::text>("$text"), list<&ChemicalList::chemicals, chemical>("Chemical")});
  return t;
}

// CitationSubset elements stand directly under the citation, so they are a list field here.
// Keywords, chemicals and MeSH headings sit inside a wrapping element and are therefore reached
// through a record for the wrapper first.
const TableOf<MedlineCitation>& medline_citation() {
  static const auto t = table<MedlineCitation>(
      "MedlineCitation",
      {text<&MedlineCitation::status>("@Status"), text<&MedlineCitation::owner>("@Owner"),
       text<&MedlineCitation::indexing_method>("@IndexingMethod"), record<&MedlineCitation::pmid, pmid>("PMID"),
       record<&MedlineCitation::date_revised, date_revised>("DateRevised"),
       record<&MedlineCitation::article, article>("Article"),
       record<&MedlineCitation::medline_journal_info, medline_journal_info>("MedlineJournalInfo"),
       record<&MedlineCitation::keyword_list, keyword_list>("KeywordList"),
       text<&MedlineCitation::coi_statement>("CoiStatement"),
       record<&MedlineCitation::date_completed, date_completed>("DateCompleted"),
       record<&MedlineCitation::chemical_list, chemical_list>("ChemicalList"),
       list<&MedlineCitation::citation_subsets, citation_subset>("CitationSubset", Presence::Defaulted),
       record<&MedlineCitation::mesh_heading_list, mesh_heading_list>("MeshHeadingList")});
  return t;
}

// The shape shared by the article's own identifiers and those of the works it cites. IdType says
// what the text is, for example "doi" or "pubmed"; without it the bare text would be ambiguous.
std::vector<fields::Field> article_id_fields() {
  return {text<&ArticleId::id_type>("@IdType"), text<&ArticleId::text>("$text")};
}

const TableOf<ArticleId>& pubmed_data_article_id() {
  static const auto t = table<ArticleId>("PubmedDataArticleIdListArticleId", article_id_fields());
  return t;
}

const TableOf<ArticleId>& reference_article_id() {
  static const auto t = table<ArticleId>("ReferenceArticleIdListArticleId", article_id_fields());
  return t;
}

const TableOf<ArticleIdList>& pubmed_data_article_id_list() {
  static const auto t = table<ArticleIdList>(
      "PubmedDataArticleIdList",
      {text<&ArticleIdList::text>("$text"), list<&ArticleIdList::article_ids, pubmed_data_article_id>("ArticleId")});
  return t;
}

// Reads the same struct as pubmed_data_article_id_list but has no $text field, so
// ArticleIdList::text is never filled for a reference. Both lists find their items under
// "ArticleId"; only the record names keep the two places apart.
const TableOf<ArticleIdList>& reference_article_id_list() {
  static const auto t = table<ArticleIdList>("ReferenceArticleIdList",
                                             {list<&ArticleIdList::article_ids, reference_article_id>("ArticleId")});
  return t;
}

// These identifiers belong to the cited work, not to the article being read. Taking them for the
// article's own would attach a wrong DOI or PubMed number to it.
const TableOf<Reference>& reference() {
  static const auto t =
      table<Reference>("Reference", {text<&Reference::text>("$text"), text<&Reference::citation>("Citation"),
                                     record<&Reference::article_id_list, reference_article_id_list>("ArticleIdList")});
  return t;
}

const TableOf<ReferenceList>& reference_list() {
  static const auto t =
      table<ReferenceList>("ReferenceList", {list<&ReferenceList::references, reference>("Reference")});
  return t;
}

// PubStatus names the event that the date belongs to, such as "received" or "accepted". History
// holds one entry per event, so a date has to be picked by status and not by its position.
const TableOf<PubMedPubDate>& pub_med_pub_date() {
  static const auto t = table<PubMedPubDate>(
      "PubMedPubDate", {text<&PubMedPubDate::pub_status>("@PubStatus"), text<&PubMedPubDate::year>("Year"),
                        text<&PubMedPubDate::month>("Month"), text<&PubMedPubDate::day>("Day"),
                        text<&PubMedPubDate::hour>("Hour"), text<&PubMedPubDate::minute>("Minute")});
  return t;
}

const TableOf<History>& history() {
  static const auto t =
      table<History>("History", {list<&History::pub_med_pub_dates, pub_med_pub_date>("PubMedPubDate")});
  return t;
}

// The key "ArticleIdList" also occurs inside each Reference. Here it is bound to the table for the
// article's own identifiers, and reference binds it to the other one; swapping them would still
// compile, because both fill an ArticleIdList.
const TableOf<PubmedData>& pubmed_data() {
  static const auto t = table<PubmedData>(
      "PubmedData",
      {record<&PubmedData::history, history>("History"), text<&PubmedData::publication_status>("PublicationStatus"),
       record<&PubmedData::article_id_list, pubmed_data_article_id_list>("ArticleIdList"),
       record<&PubmedData::reference_list, reference_list>("ReferenceList")});
  return t;
}

const TableOf<PubmedArticle>& pubmed_article() {
  static const auto t = table<PubmedArticle>(
      "PubmedArticle", {record<&PubmedArticle::medline_citation, medline_citation>("MedlineCitation"),
                        record<&PubmedArticle::pubmed_data, pubmed_data>("PubmedData")});
  return t;
}

}  // namespace

// The single accessor with external linkage, and so the entry point for reading a whole answer.
const TableOf<PubmedArticleSet>& pubmed_article_set() {
  static const auto t = [] {
    auto articles = list<&PubmedArticleSet::articles, pubmed_article>("PubmedArticle");
    // Book records may stand between the articles.
    articles.items_in_runs = true;
    // The braced list copies the field into the table, so items_in_runs has to be set before this
    // line; a later change to the local would not reach the table.
    return table<PubmedArticleSet>("PubmedArticleSet", {articles});
  }();
  return t;
}

}  // namespace search::scholar::engine::pubmed::tables
