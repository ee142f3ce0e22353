#pragma once
// The field table of every record of an efetch document.
#include "fields.hpp"

namespace search::scholar::engine::pubmed::tables {

// The document's root record; every other table is reached through its fields.
const fields::TableOf<PubmedArticleSet>& pubmed_article_set();

}  // namespace search::scholar::engine::pubmed::tables
