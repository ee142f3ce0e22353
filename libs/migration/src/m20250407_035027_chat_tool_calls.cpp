/*
 * Defines the chat_tool_calls table, which logs the tools invoked for a chat message with their
 * input, output and status. It needs the chat_messages table and the message_status enum.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// Unlike completions, message_id isn't unique here, so one message can own several calls, and
// they're all deleted with it. The output, error text and both run timestamps are nullable, which
// lets a call be stored before it has run.
Migration m20250407_035027_chat_tool_calls() {
  using namespace build;
  return {
      "m20250407_035027_chat_tool_calls",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "chat_tool_calls" ( "id" bigserial NOT NULL PRIMARY KEY, "message_id" bigint NOT NULL, "tool_name" varchar(100) NOT NULL, "input_data" jsonb NOT NULL, "output_data" jsonb NULL, "error_message" text NULL, "status" message_status NOT NULL DEFAULT 'started'::message_status, "started_at" timestamp with time zone NULL, "completed_at" timestamp with time zone NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_chat_tool_calls_message" FOREIGN KEY ("message_id") REFERENCES "chat_messages" ("id") ON DELETE CASCADE ))SQL"),
       create_index("idx_chat_tool_calls_message", "chat_tool_calls", {"message_id"}),
       create_index("idx_chat_tool_calls_status", "chat_tool_calls", {"status"}),
       create_index("idx_chat_tool_calls_tool_name", "chat_tool_calls", {"tool_name"})},
      {drop_foreign_key("chat_tool_calls", "fk_chat_tool_calls_message"), drop_index("idx_chat_tool_calls_message"),
       drop_index("idx_chat_tool_calls_status"), drop_index("idx_chat_tool_calls_tool_name"),
       drop_primary_key("chat_tool_calls"), drop_table("chat_tool_calls")}};
}

}  // namespace migration
