#pragma once
// The slides a presentation lost on its way to its PDF copy. The office suite draws a
// slide whose part is missing or not XML as a blank page and says nothing, so the parse
// of the copy cannot tell it from a blank slide: the package the copy was made of is
// checked instead, where it is kept.
#include <string>
#include <vector>

#include "seaorm_db/query/knowledge/documents.hpp"

namespace pipeline_job::task::left_out_slides {

// One line for each slide left out, as utils::office::left_out_slides says it. The
// package is the one kept beside the copy (an upload's), else the document's source (a
// synced file, a Local-mode upload's source), and only while its bytes are still the
// document's. Nothing for another
// kind of document or when no such package is found. Blocking.
std::vector<std::string> of_document(const seaorm_db::query::knowledge::documents::DocInfo& info);

}  // namespace pipeline_job::task::left_out_slides
