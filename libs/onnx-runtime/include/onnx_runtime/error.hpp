#pragma once
#include <string>

namespace onnx_runtime {

// Which step failed, so that callers can word the failure in their own terms.
enum class ErrorKind {
  Library,            // the runtime library cannot be loaded or is too old
  SessionOptions,     // creating the session options
  ExecutionProvider,  // registering the CPU execution provider
  OptimizationLevel,
  IntraThreads,
  InterThreads,
  SessionCreate,  // reading the model (file or bytes)
  Shape,          // tensor data does not fill its shape, or an index is out of range
  Input,          // an input cannot be handed to the runtime
  Run,            // the model run failed
  MissingOutput,  // no output of that name
  OutputType,     // the output is not a tensor of the asked element type
};

struct Error {
  ErrorKind kind = ErrorKind::Run;
  std::string message;  // the runtime's own text, or ours where the runtime has none
};

}  // namespace onnx_runtime
