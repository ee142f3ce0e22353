#pragma once
// The shell's side of the model download: the application's folders, the catalogue
// registered in its state, its store "velmora.json" and its page channels.
#include "velmora_lib/shell/app.hpp"
#include "velmora_utils/download/host.hpp"

namespace velmora_lib::llama {

velmora_utils::download::Host download_host(const shell::App& app);

}  // namespace velmora_lib::llama
