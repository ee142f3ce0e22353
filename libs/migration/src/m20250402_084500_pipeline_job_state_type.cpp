/*
 * Creates the enum type pipeline_job_state, whose sort order is the listed one, with retrying
 * after completed; reverting drops it.
 */
#include "builder.hpp"
#include "list.hpp"

namespace migration {

Migration m20250402_084500_pipeline_job_state_type() {
  using namespace build;
  return {"m20250402_084500_pipeline_job_state_type",
          {create_enum("pipeline_job_state", {"pending", "running", "failed", "completed", "retrying", "cancelled"})},
          {drop_type("pipeline_job_state")}};
}

}  // namespace migration
