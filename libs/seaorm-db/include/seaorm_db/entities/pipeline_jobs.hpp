/*
 * Generates the record types and SQL operations for the pipeline_jobs table, with progress, retry
 * counts and priority held as 16-bit integers.
 */
#pragma once
// Recorded pipeline jobs (declared; no code reads or writes them). `state` stays text: nothing converts its enum.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seaorm_db/entities/sea_orm_active_enums.hpp"
#include "seaorm_db/entity.hpp"

namespace seaorm_db::entities::pipeline_jobs {

// An unset slot is left out of the INSERT, so the database supplies that column; a slot assigned
// zero or nullopt is sent as a value.
#define SEAORM_DB_PIPELINE_JOBS_COLUMNS(X) \
  X(id, std::int32_t) \
  X(document_id, std::optional<std::int64_t>) \
  X(metadata, ::seaorm_db::pg::Json) \
  X(error_message, std::optional<std::string>) \
  X(state, std::string) \
  X(progress, std::int16_t) \
  X(task_type, std::string) \
  X(retries, std::int16_t) \
  X(max_retries, std::int16_t) \
  X(priority, std::int16_t) \
  X(user_id, std::int64_t) \
  X(team_id, std::int64_t) \
  X(scheduled_at, ::seaorm_db::Timestamp) \
  X(started_at, std::optional<::seaorm_db::Timestamp>) \
  X(finished_at, std::optional<::seaorm_db::Timestamp>) \
  X(created_at, ::seaorm_db::Timestamp) \
  X(updated_at, ::seaorm_db::Timestamp)

// After Ops::to_active every slot is Unchanged, so assigning `retries` = 2 makes Ops::update write
// that column alone; `updated_at` is not written unless its slot is assigned too.
SEAORM_DB_ENTITY(pipeline_jobs, SEAORM_DB_PIPELINE_JOBS_COLUMNS, "id")

}  // namespace seaorm_db::entities::pipeline_jobs
