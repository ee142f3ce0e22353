#pragma once
// How the process ends: the orderly exit after the shutdown sequence, and the fatal end
// of a failed start-up, which first undoes what start-up had already started (the
// database server, child processes) so that nothing is left running.
#include <functional>
#include <stop_token>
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

// A stop: a signal, or the shutdown beginning (the window closed). One that comes while
// the program still starts ends the start where it is: its waits end at this token, and
// the start ends what it started and exits with the usual stop status instead of running
// on to "ready". From the first stop on, no child server is started again.
void ask_to_stop();
bool stop_asked();
std::stop_token stop_token();
// The end of a stopped start, once what is registered with the shell has been stopped:
// runs the undo steps (newest first) and ends the process with status 0.
[[noreturn]] void end_stopped_start();

}  // namespace velmora_lib::lifecycle
