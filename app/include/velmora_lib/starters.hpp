#pragma once
// Starters of the background work of the set-up step: the job pipeline, the local
// folder sync, the model start-up and the one-time owner correction of document points.
// Each returns at once; the work runs detached.
#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::pipeline {
void start_pipeline_job(const shell::App& app);
}

namespace velmora_lib::localsync {
void start_local_sync(const shell::App& app);
}

namespace velmora_lib::qdrant {
// Once the vector server answers, gives every document point its document's owner, once
// per vector store (a marker in its data folder records that it was done).
void start_point_owner_correction(const shell::App& app);
}

namespace velmora_lib::command::model {
void init_ardomodel(shell::App app);
}
