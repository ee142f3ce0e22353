#pragma once
// Starters of the background work of the set-up step: the job pipeline, the local
// folder sync and the model start-up. Each returns at once; the work runs detached.
#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::pipeline {
void start_pipeline_job(const shell::App& app);
}

namespace velmora_lib::localsync {
void start_local_sync(const shell::App& app);
}

namespace velmora_lib::command::model {
void init_ardomodel(shell::App app);
}
