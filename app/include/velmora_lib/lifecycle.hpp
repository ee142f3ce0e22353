#pragma once
// How the process ends: the orderly exit after the shutdown sequence, and the fatal end
// of a failed start-up, which first undoes what start-up had already started (the
// database server, child processes) so that nothing is left running.
#include <functional>
#include <string_view>

namespace velmora_lib::lifecycle {

// Registers `undo` to run when the process ends through fatal() or std::exit() before
// cancel(); returns its id.
int on_abnormal_end(std::function<void()> undo);
void cancel(int id);

// Logs the message at error level, writes it to standard error, runs the registered
// undo steps (newest first) and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

// Flushes the log and ends the process with `status` at once.
[[noreturn]] void exit_process(int status);

}  // namespace velmora_lib::lifecycle
