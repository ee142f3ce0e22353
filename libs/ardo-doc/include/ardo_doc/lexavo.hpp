#pragma once
// Installation of the layout-detection model the program carries, for the local
// document-AI pipeline.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ardo_doc::lexavo {

inline constexpr std::string_view kLayoutModelName = "epoch83.onnx";

// The model files built into the program, by file name.
std::optional<std::string_view> embedded_model(std::string_view name);

// In local document-AI mode (`lexavo_mode` exactly "LOCAL"), writes the layout model
// into the configured model folder (creating it), replacing any file of that name.
// The file is written beside its final name and renamed into place, so a failed
// write never leaves a truncated model behind.
tl::expected<void, std::string> init_lexavo_models();

using ModelLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
// The same with the model files taken from `lookup`.
tl::expected<void, std::string> init_lexavo_models_from(const ModelLookup& lookup);

}  // namespace ardo_doc::lexavo
