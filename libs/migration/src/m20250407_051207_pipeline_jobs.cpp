/*
 * Defines the pipeline_jobs table, a queue of background work with state, progress, priority and
 * retry counts. Jobs belong to a user and a team and may point to a document, so those tables must
 * exist before the build, as must the pipeline_job_state enum.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

// A job outlives its document, since deleting the document only sets document_id to null, but it
// is deleted along with its user or team. The id is a serial, a 32-bit integer, unlike the 64-bit
// ids of the tables it refers to.
Migration m20250407_051207_pipeline_jobs() {
  using namespace build;
  // The value from enum_default_value lands between DEFAULT and the comma that opens the next
  // piece of text. With the default max_retries of 3, retries may go from 0 to 3 and an update to
  // 4 is rejected, as is lowering max_retries below the current retries. Progress runs from 0 to
  // 100 inclusive. The priority index is written as raw SQL to get descending order. The check
  // constraints have no reverse steps and disappear with the table.
  return {
      "m20250407_051207_pipeline_jobs",
      {sql(R"SQL(CREATE TABLE IF NOT EXISTS "pipeline_jobs" ( "id" serial NOT NULL PRIMARY KEY, "document_id" bigint NULL, "metadata" jsonb NOT NULL DEFAULT '{}', "error_message" text NULL, "state" pipeline_job_state NOT NULL DEFAULT )SQL" +
           enum_default_value("pending", "pipeline_job_state") +
           R"SQL(, "progress" smallint NOT NULL DEFAULT 0, "task_type" varchar(50) NOT NULL DEFAULT 'common', "retries" smallint NOT NULL DEFAULT 0, "max_retries" smallint NOT NULL DEFAULT 3, "priority" smallint NOT NULL DEFAULT 0, "user_id" bigint NOT NULL, "team_id" bigint NOT NULL, "scheduled_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "started_at" timestamp with time zone NULL, "finished_at" timestamp with time zone NULL, "created_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, "updated_at" timestamp with time zone NOT NULL DEFAULT CURRENT_TIMESTAMP, CONSTRAINT "fk_pipeline_jobs_document" FOREIGN KEY ("document_id") REFERENCES "knowledge_documents" ("id") ON DELETE SET NULL, CONSTRAINT "fk_pipeline_jobs_user" FOREIGN KEY ("user_id") REFERENCES "users" ("id") ON DELETE CASCADE, CONSTRAINT "fk_pipeline_jobs_team" FOREIGN KEY ("team_id") REFERENCES "teams" ("id") ON DELETE CASCADE ))SQL"),
       sql(R"SQL(ALTER TABLE pipeline_jobs ADD CONSTRAINT check_retries CHECK (retries <= max_retries);)SQL"),
       sql(R"SQL(ALTER TABLE pipeline_jobs ADD CONSTRAINT pipeline_jobs_max_retries_check CHECK (max_retries >= 0);)SQL"),
       sql(R"SQL(ALTER TABLE pipeline_jobs ADD CONSTRAINT pipeline_jobs_progress_check CHECK (progress >= 0 AND progress <= 100);)SQL"),
       sql(R"SQL(ALTER TABLE pipeline_jobs ADD CONSTRAINT pipeline_jobs_retries_check CHECK (retries >= 0);)SQL"),
       create_index("idx_pipeline_jobs_state", "pipeline_jobs", {"state"}),
       create_index("idx_pipeline_jobs_task_type", "pipeline_jobs", {"task_type"}),
       sql(R"SQL(CREATE INDEX idx_pipeline_jobs_priority ON pipeline_jobs USING btree (priority DESC);)SQL"),
       create_index("idx_pipeline_jobs_scheduled_at", "pipeline_jobs", {"scheduled_at"}),
       create_index("idx_pipeline_jobs_user_id", "pipeline_jobs", {"user_id"}),
       create_index("idx_pipeline_jobs_team_id", "pipeline_jobs", {"team_id"})},
      {drop_foreign_key("pipeline_jobs", "fk_pipeline_jobs_document"),
       drop_foreign_key("pipeline_jobs", "fk_pipeline_jobs_user"),
       drop_foreign_key("pipeline_jobs", "fk_pipeline_jobs_team"), drop_index("idx_pipeline_jobs_priority"),
       drop_index("idx_pipeline_jobs_scheduled_at"), drop_index("idx_pipeline_jobs_state"),
       drop_index("idx_pipeline_jobs_task_type"), drop_index("idx_pipeline_jobs_team_id"),
       drop_index("idx_pipeline_jobs_user_id"), drop_primary_key("pipeline_jobs"), drop_table("pipeline_jobs")}};
}

}  // namespace migration
