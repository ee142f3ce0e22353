/*
 * Keeps updated_at current in the database itself: one trigger function does the work, and a
 * BEFORE UPDATE trigger of the same name on each listed table calls it for every row updated. The
 * down steps take the triggers away first and the function last, because PostgreSQL refuses to
 * drop a function that triggers still depend on.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// CREATE TRIGGER fails if the trigger already exists, so these steps can run only once per
// database. The list of tables is fixed here; a table that is to be stamped must have an
// updated_at column, since the function reads that field from the row.
Migration m20250407_064815_set_updated_at_trigger() {
  using namespace build;
  // The stamp is set only when the row really changed and the statement left updated_at alone.
  // Changing just a title stamps the row, writing a different updated_at by hand keeps that value,
  // and an update that changes nothing leaves the old time. The trigger must run BEFORE the
  // update, as changes to NEW are not stored afterwards. current_timestamp is the start of the
  // transaction, so rows changed in one transaction share the same time.
  return {
      "m20250407_064815_set_updated_at_trigger",
      {sql(R"SQL(CREATE OR REPLACE FUNCTION public.set_updated_at() RETURNS TRIGGER AS $$
BEGIN
  IF (NEW IS DISTINCT FROM OLD AND NEW.updated_at IS NOT DISTINCT FROM OLD.updated_at) THEN
    NEW.updated_at := current_timestamp;
  END IF;
  RETURN NEW;
END;
$$ LANGUAGE plpgsql;)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON chat_llm_completions FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON chat_messages FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON chat_sessions FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON chat_tool_calls FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_base FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_chunks FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_document_history FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_document_notes FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_document_outlines FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_document_pages FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON knowledge_documents FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL"),
       sql(R"SQL(CREATE TRIGGER set_updated_at BEFORE UPDATE ON notes FOR EACH ROW EXECUTE FUNCTION set_updated_at();)SQL")},
      {sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON chat_llm_completions;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON chat_messages;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON chat_sessions;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON chat_tool_calls;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_base;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_chunks;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_document_history;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_document_notes;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_document_outlines;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_document_pages;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON knowledge_documents;)SQL"),
       sql(R"SQL(DROP TRIGGER IF EXISTS set_updated_at ON notes;)SQL"),
       sql(R"SQL(DROP FUNCTION IF EXISTS public.set_updated_at;)SQL")}};
}

}  // namespace migration
