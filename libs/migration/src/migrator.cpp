/*
 * Holds the ordered list of schema migrations and runs it against a database, either forward or as
 * a full rebuild. Both ways hand the same list to the seaorm_db migrator, which keeps the applied
 * names in its history table. The helpers at the end build SQL default values and read secrets
 * from the environment for the migration steps that need them.
 */
#include "migration/migrator.hpp"

#include <cstdlib>

#include <openssl/rand.h>

#include "list.hpp"
#include "seaorm_db/connection.hpp"
#include "seaorm_db/migrator.hpp"

namespace migration {

// Names are recorded in the database, so an entry that has been applied must not be renamed or
// removed. New entries go at the end, in name order.
std::vector<Migration> Migrator::migrations() {
  return {
      m20250402_082643_document_purpose_type(),
      m20250402_083059_document_source_type(),
      m20250402_083405_document_status_type(),
      m20250402_083655_document_type(),
      m20250402_083806_message_sender_type(),
      m20250402_083934_message_status_type(),
      m20250402_084310_permission_type(),
      m20250402_084500_pipeline_job_state_type(),
      m20250402_084616_role_type(),
      m20250402_084719_visibility_type(),
      m20250402_084905_users(),
      m20250402_085735_teams(),
      m20250402_093343_api_keys(),
      m20250402_094644_knowledge_base(),
      m20250402_094927_knowledge_documents(),
      m20250403_033919_knowledge_chunks(),
      m20250403_095216_knowledge_document_history(),
      m20250403_100502_chat_sessions(),
      m20250403_101144_chat_messages(),
      m20250407_011008_team_users(),
      m20250407_022743_roles_permissions(),
      m20250407_032251_knowledge_document_pages(),
      m20250407_032838_knowledge_document_outlines(),
      m20250407_033059_notes(),
      m20250407_033510_chat_message_notes(),
      m20250407_034149_chat_llm_completions(),
      m20250407_035027_chat_tool_calls(),
      m20250407_050918_knowledge_document_notes(),
      m20250407_051207_pipeline_jobs(),
      m20250407_053832_vector_info(),
      m20250407_063952_rls_setup(),
      m20250407_064815_set_updated_at_trigger(),
      m20250407_073527_set_admin_flag(),
      m20250407_074450_init_role(),
      m20250407_075103_add_admin_user(),
      m20250527_055227_chat_seesion_add_doc_id(),
      m20250529_054509_files(),
      m20250530_015911_file_add_parent(),
      m20250604_012127_add_session_category(),
      m20250624_013005_refactor_notes(),
      m20250624_080414_note_mapping(),
      m20250625_014507_add_kb_id_to_note_mapping(),
      m20250625_062637_add_team_id_to_notemapping(),
      m20250625_075250_add_note_chunks(),
      m20250702_022250_allow_note_chunk_dup(),
      m20250707_101631_rm_fk_notes_message(),
      m20250712_043604_remove_chat_message_context_unique(),
      m20250723_054550_add_gin_index_to_chat_message(),
      m20251201_000000_api_key_enc(),
      m20251202_000000_documents_listing_indexes(),
      m20251203_000000_documents_listing_titles(),
      m20251204_000000_chat_sessions_sequence(),
  };
}

// A second call on a current database applies nothing.
tl::expected<void, seaorm_db::DbErr> Migrator::up(const seaorm_db::DatabaseConnection& db) {
  return seaorm_db::migrator::apply_pending(db, migrations());
}

tl::expected<void, seaorm_db::DbErr> Migrator::refresh(const seaorm_db::DatabaseConnection& db) {
  // The seed rows' reverse steps delete rows that the user's rows point at (a knowledge
  // base keeps its creator): every table's rows go first, in one statement so that the
  // server removes them in the order their keys need, inside the refresh's transaction.
  const seaorm_db::migrator::Step empty_tables = [](seaorm_db::migrator::SchemaManager& m) {
    return m.execute(std::string(R"SQL(DO $$ DECLARE names text; BEGIN
  SELECT string_agg(format('%I.%I', schemaname, tablename), ', ') INTO names FROM pg_tables
   WHERE schemaname = current_schema() AND tablename <> ')SQL") +
                     seaorm_db::migrator::kHistoryTable + R"SQL(';
  IF names IS NOT NULL THEN EXECUTE 'TRUNCATE ' || names; END IF;
END $$;)SQL");
  };
  return seaorm_db::migrator::refresh(db, migrations(), empty_tables);
}

// Registers up as the migrate hook of the connection code.
void install() { seaorm_db::connection::set_migrate(&Migrator::up); }

// Gives 'chat'::session_category for "chat" and "session_category". The value is inserted as it
// stands, so it must not contain a single quote.
std::string enum_default_value(const std::string& value, const std::string& type) { return "'" + value + "'::" + type; }

// Gives '{Collaborator}'::role[] for "Collaborator" and "role"; a comma in the value would
// separate two array elements.
std::string enum_array_default_value(const std::string& value, const std::string& type) {
  return "'{" + value + "}'::" + type + "[]";
}

// An empty variable counts as unset. The value is worked out anew on each call, so without the
// variable the roles do not share a password.
std::string db_role_password() {
  if (const char* v = std::getenv("DB_ROLE_PASSWORD"); v && *v) return v;
  // No built-in password: the roles get 12 random lower-case letters nobody knows.
  unsigned char bytes[12];
  std::string out;
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "changemelater";
  // The remainder maps any byte to a letter: 200 % 26 is 18, which gives 's'.
  for (unsigned char b : bytes) out += static_cast<char>('a' + b % 26);
  return out;
}

std::string admin_password_hash() {
  // getenv returns null for an unset variable, and a std::string must not be built from null. The
  // text is passed on unchanged, so it must already be a hash.
  const char* v = std::getenv("ADMIN_PASSWORD_HASH");
  return v ? v : "";
}

}  // namespace migration
