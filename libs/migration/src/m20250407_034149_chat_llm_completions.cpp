/*
 * Defines the chat_llm_completions table, which records the model call behind a chat message: its
 * input, token counts, duration and outcome. It needs the chat_messages table and the
 * message_status enum.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// The model name, parameters and prompt are required, while the response, counts and duration may
// be null. A row can therefore be inserted as 'started' before any result is known and updated
// later.
Migration m20250407_034149_chat_llm_completions() {
  using namespace build;
  // The unique constraint allows one completion per message, so a second attempt for the same
  // message has to update the existing row. Its backing index shares the schema's index namespace,
  // so no other index there may be called uq_message_id.
  return {
      "m20250407_034149_chat_llm_completions",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "chat_llm_completions" ( "id" bigserial NOT NULL PRIMARY KEY, "message_id" bigint NOT NULL, "model_name" varchar(100) NOT NULL, "model_parameters" jsonb NOT NULL, "prompt_messages" jsonb NOT NULL, "completion_tokens" integer NULL, "prompt_tokens" integer NULL, "total_tokens" integer NULL, "duration_ms" integer NULL, "raw_response" jsonb NULL, "status" message_status NOT NULL DEFAULT 'started'::message_status, "error_message" text NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_chat_llm_completions_message" FOREIGN KEY ("message_id") REFERENCES "chat_messages" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_chat_llm_completions_message", "chat_llm_completions", {"message_id"}),
       create_index("idx_chat_llm_completions_model", "chat_llm_completions", {"model_name"}),
       create_index("idx_chat_llm_completions_status", "chat_llm_completions", {"status"}),
       sql(R"SQL(ALTER TABLE chat_llm_completions ADD CONSTRAINT uq_message_id UNIQUE (message_id);)SQL")},
      {sql(R"SQL(ALTER TABLE chat_llm_completions DROP CONSTRAINT IF EXISTS uq_message_id;)SQL"),
       drop_foreign_key("chat_llm_completions", "fk_chat_llm_completions_message"),
       drop_index("idx_chat_llm_completions_message"), drop_index("idx_chat_llm_completions_model"),
       drop_index("idx_chat_llm_completions_status"), drop_primary_key("chat_llm_completions"),
       drop_table("chat_llm_completions")}};
}

}  // namespace migration
