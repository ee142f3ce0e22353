/*
 * Supplies the migration that creates the job queue's tables and indexes, together with the
 * statements that undo it.
 */
#include "storage/schema.hpp"

namespace pipeline_job::storage::schema {

const std::vector<seaorm_db::migrator::Migration>& migrations() {
  using seaorm_db::migrator::sql;
  // Built on the first call and shared by reference afterwards. The two partial indexes hold only
  // pending and running rows, so jobs in another status add nothing to them. The undo list names
  // just the tables, because dropping a table drops its indexes too.
  static const std::vector<seaorm_db::migrator::Migration> list = {
      {"apalis_0001_jobs",
       {sql("CREATE TABLE apalis_jobs ("
            "id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
            "job_type text NOT NULL, "
            "payload jsonb NOT NULL, "
            "status text NOT NULL DEFAULT 'Pending', "
            "attempts integer NOT NULL DEFAULT 0, "
            "run_at timestamptz NOT NULL DEFAULT now(), "
            "lock_by text, "
            "lock_at timestamptz, "
            "done_at timestamptz, "
            "last_error text)"),
        sql("CREATE INDEX apalis_jobs_pending ON apalis_jobs (job_type, id) WHERE status = 'Pending'"),
        sql("CREATE INDEX apalis_jobs_running ON apalis_jobs (job_type) WHERE status = 'Running'"),
        sql("CREATE TABLE apalis_workers ("
            "id text PRIMARY KEY, "
            "job_types text[] NOT NULL, "
            "last_seen timestamptz NOT NULL DEFAULT now())")},
       {sql("DROP TABLE apalis_workers"), sql("DROP TABLE apalis_jobs")}},
  };
  return list;
}

}  // namespace pipeline_job::storage::schema
