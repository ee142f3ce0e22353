#pragma once
// The stage that fills each slot of the standard pipeline.

#include <memory>

#include "lexavo/pipeline/pipeline.hpp"

namespace lexavo::stages {

// The stage of a slot; null while the slot has no stage in this build.
std::unique_ptr<pipeline::PipelineStage> make_stage(pipeline::Slot slot);

}  // namespace lexavo::stages
