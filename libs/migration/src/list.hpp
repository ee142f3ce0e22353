/*
 * Declares the factories that each build one Migration by value: its name, the steps that apply it
 * and the steps that revert it. The declarations follow the timestamps in the names, but their
 * order here has no effect on the order of application, which the list from Migrator::migrations()
 * sets. A new migration needs its declaration here and its place in that list.
 */
#pragma once
// One factory per migration, named like its source file.
#include "migration/migrator.hpp"

namespace migration {

// The ten factories from here to visibility_type each create one enum type and touch no table, so
// they do not depend on one another.
Migration m20250402_082643_document_purpose_type();
Migration m20250402_083059_document_source_type();
Migration m20250402_083405_document_status_type();
Migration m20250402_083655_document_type();
Migration m20250402_083806_message_sender_type();
Migration m20250402_083934_message_status_type();
Migration m20250402_084310_permission_type();
Migration m20250402_084500_pipeline_job_state_type();
Migration m20250402_084616_role_type();
Migration m20250402_084719_visibility_type();
// From here order matters: teams has a foreign key to users, and api_keys has one to each of them.
// PostgreSQL rejects a reference to a table that does not exist yet, and reverting has to go the
// opposite way.
Migration m20250402_084905_users();
Migration m20250402_085735_teams();
Migration m20250402_093343_api_keys();
Migration m20250402_094644_knowledge_base();
Migration m20250402_094927_knowledge_documents();
Migration m20250403_033919_knowledge_chunks();
Migration m20250403_095216_knowledge_document_history();
Migration m20250403_100502_chat_sessions();
Migration m20250403_101144_chat_messages();
Migration m20250407_011008_team_users();
Migration m20250407_022743_roles_permissions();
Migration m20250407_032251_knowledge_document_pages();
Migration m20250407_032838_knowledge_document_outlines();
Migration m20250407_033059_notes();
Migration m20250407_033510_chat_message_notes();
Migration m20250407_034149_chat_llm_completions();
Migration m20250407_035027_chat_tool_calls();
Migration m20250407_050918_knowledge_document_notes();
Migration m20250407_051207_pipeline_jobs();
Migration m20250407_053832_vector_info();
Migration m20250407_063952_rls_setup();
Migration m20250407_064815_set_updated_at_trigger();
Migration m20250407_073527_set_admin_flag();
Migration m20250407_074450_init_role();
Migration m20250407_075103_add_admin_user();
Migration m20250527_055227_chat_seesion_add_doc_id();
Migration m20250529_054509_files();
Migration m20250530_015911_file_add_parent();
Migration m20250604_012127_add_session_category();
Migration m20250624_013005_refactor_notes();
Migration m20250624_080414_note_mapping();
Migration m20250625_014507_add_kb_id_to_note_mapping();
Migration m20250625_062637_add_team_id_to_notemapping();
Migration m20250625_075250_add_note_chunks();
Migration m20250702_022250_allow_note_chunk_dup();
Migration m20250707_101631_rm_fk_notes_message();
Migration m20250712_043604_remove_chat_message_context_unique();
Migration m20250723_054550_add_gin_index_to_chat_message();
Migration m20251201_000000_api_key_enc();
Migration m20251202_000000_documents_listing_indexes();
Migration m20251203_000000_documents_listing_titles();
Migration m20251204_000000_chat_sessions_sequence();

}  // namespace migration
