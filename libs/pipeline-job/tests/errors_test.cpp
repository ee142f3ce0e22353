// The job errors' fixed texts.
#include <gtest/gtest.h>

#include "pipeline_job/errors.hpp"
#include "pipeline_job/task/chunk_text_err.hpp"

using namespace pipeline_job::errors;
using pipeline_job::task::chunk::text::ChunkTextErr;

// Renders job error values through display() and debug() and compares each result with a literal,
// so a change of wording, punctuation or escaping fails here.
TEST(JobErrors, DisplayAndDebugForms) {
  struct Case {
    // Both texts are rendered while the array is built. A row with debug and expect_debug empty
    // checks the display text alone, and the two texts may come from different errors, as in the
    // row with FetchUrlFailed and DatabaseFailed.
    std::string display, debug, expect_display, expect_debug;
  } cases[] = {
      {ParseDocErr{42}.display(), ParseDocErr{42}.debug(), "[parse doc] Failed to get parsed result 42",
       "GetContentFailed(42)"},
      {ParseDocErr{-3}.display(), "", "[parse doc] Failed to get parsed result -3", ""},
      {ChunkDocErr{ChunkDocErr::Kind::GetContentFailed, 1, "x"}.display(), "",
       "[chunk doc] Failed to get parsed result", ""},
      {ChunkDocErr{ChunkDocErr::Kind::UpdatePsqlChunkFailed, 7, "timeout"}.display(),
       ChunkDocErr{ChunkDocErr::Kind::UpdatePsqlChunkFailed, 7, "timeout"}.debug(),
       "[chunk doc] Failed to update psql chunk 7, timeout", "UpdatePsqlChunkFailed(7, \"timeout\")"},
      {ChunkDocErr{ChunkDocErr::Kind::OperationVectorFailed, 9, "down"}.display(), "",
       "[chunk doc] Failed to operation vector doc_id 9: down", ""},
      {SyncFolderError{SyncFolderError::Kind::CreateKnowledgeBase, ""}.display(), "", "Create knowledge base error. ",
       ""},
      {SyncFolderError{SyncFolderError::Kind::SendParse, ""}.display(), "", "Failed to create parse task", ""},
      {ChunkTextErr{ChunkTextErr::Kind::FetchUrlFailed, "send request error"}.display(),
       ChunkTextErr{ChunkTextErr::Kind::DatabaseFailed, "a \"b\"\n"}.debug(),
       "Failed to fetch URL content: send request error", "DatabaseFailed(\"a \\\"b\\\"\\n\")"},
      {ChunkTextErr{ChunkTextErr::Kind::InsertPointsFailed, ""}.display(), "",
       "Failed to insert points to Qdrant: ", ""},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(c.display, c.expect_display);
    // Debug text escapes quotes and newlines inside a quoted string but leaves numbers bare, as in
    // UpdatePsqlChunkFailed(7, "timeout").
    EXPECT_EQ(c.debug, c.expect_debug);
  }
}
