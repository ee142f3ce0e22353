/*
 * Describes by hand the binary interface of an ONNX Runtime library, so that its functions can be
 * called through pointers without the runtime's own headers. A GetApiBaseFn gives the OrtApiBase,
 * whose GetApi gives the OrtApi table for kApiVersion; the calls then go through that table. The
 * usual order is environment, session options, session, input values, run, and each object made on
 * the way goes back through its own Release entry. Functions that can fail return an OrtStatus
 * pointer, null on success, and write their result through the last parameter.
 */
#pragma once
// Our own declaration of the part of ONNX Runtime's C API that this layer calls.
//
// The runtime hands out one table of function pointers (OrtApi) per API version. The
// table only ever grows at its end, so a prefix of it with the entries in their exact
// order is enough; entries we never call are kept as opaque slots so that every later
// entry stays at its offset. The static_asserts below pin the offsets we rely on.

#include <cstddef>
#include <cstdint>

namespace onnx_runtime::c_api {

// The version to ask GetApi for. A runtime that supports only lower versions answers with null, so
// raising this number shuts out older libraries, and the returned table must be checked before its
// first use.
inline constexpr std::uint32_t kApiVersion = 22;

// The handle types are declared but not defined, so this layer can hold pointers to them but
// cannot copy, size or delete them. The environment must outlive the sessions created in it.
struct OrtEnv;
// Null stands for success. A status that is not null belongs to the caller, who reads it and then
// hands it to ReleaseStatus; dropping the pointer leaks it.
struct OrtStatus;
// Says what kind of memory a buffer lies in; needed when a tensor is laid over memory the caller
// already has.
struct OrtMemoryInfo;
// A loaded model. The session header forward-declares this type, OrtSessionOptions and OrtStatus
// in the same namespace, so a rename or a move has to be made in both places.
struct OrtSession;
// One input or output of a run. It may own its buffer or merely point at the caller's, depending
// on how it was made.
struct OrtValue;
struct OrtRunOptions;
// The type of a model input or output, which need not be a tensor; the tensor details are reached
// through CastTypeInfoToTensorInfo.
struct OrtTypeInfo;
// Element type and dimensions. Who releases it depends on its source: one from
// GetTensorTypeAndShape belongs to the caller, one from CastTypeInfoToTensorInfo belongs to the
// OrtTypeInfo it came from.
struct OrtTensorTypeAndShapeInfo;
// Read while a session is created; the caller still owns it afterwards and may reuse or release
// it.
struct OrtSessionOptions;
// Memory the runtime hands over, such as a name string, must go back to the same allocator it came
// from, not to free or delete.
struct OrtAllocator;

// The runtime has further codes than these two. Because the underlying type is fixed as int, such
// a code is still a valid value of this enum, so a test for failure should compare with ORT_OK and
// not with ORT_FAIL.
enum OrtErrorCode : int { ORT_OK = 0, ORT_FAIL = 1 };
// Numbered from 0 for verbose to 4 for fatal by position, so the order of the names is part of the
// interface.
enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE,
  ORT_LOGGING_LEVEL_INFO,
  ORT_LOGGING_LEVEL_WARNING,
  ORT_LOGGING_LEVEL_ERROR,
  ORT_LOGGING_LEVEL_FATAL
};
// The values cross the library boundary as plain ints and must keep the runtime's numbers; the
// same holds for the other enums here.
enum OrtAllocatorType : int { OrtInvalidAllocator = -1, OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeCPUInput = -2, OrtMemTypeCPUOutput = -1, OrtMemTypeDefault = 0 };
// The numbers equal those of GraphOptimization in the session header (0, 1, 2 and 99), so a level
// converts by value. A level added to one has to be added to the other.
enum GraphOptimizationLevel : int {
  ORT_DISABLE_ALL = 0,
  ORT_ENABLE_BASIC = 1,
  ORT_ENABLE_EXTENDED = 2,
  ORT_ENABLE_ALL = 99
};
// Sequential runs one operator at a time. Parallel lets independent operators run side by side,
// and only then does the inter-op thread count matter.
enum ExecutionMode : int { ORT_SEQUENTIAL = 0, ORT_PARALLEL = 1 };
enum ONNXType : int { ONNX_TYPE_UNKNOWN, ONNX_TYPE_TENSOR };
// Element types keep ONNX's TensorProto numbering.
using ONNXTensorElementDataType = int;

using Slot = void*;  // an entry this layer never calls

// Laid over the table in the runtime's memory, so position alone decides which function a member
// calls. Each entry takes one pointer: with 8-byte pointers, Run at index 9 lies at byte 72.
// Giving a Slot its real signature moves nothing, while adding or dropping a line shifts every
// later entry, and a call would land in another function with the wrong arguments. The numbers at
// the line ends are the indexes.
struct OrtApi {
  // The one entry that makes a status on request; the caller releases it like one returned by a
  // failed call.
  OrtStatus* (*CreateStatus)(OrtErrorCode code, const char* msg);                   // 0
  OrtErrorCode (*GetErrorCode)(const OrtStatus* status);                            // 1
  // The text belongs to the status, so copy it before ReleaseStatus.
  const char* (*GetErrorMessage)(const OrtStatus* status);                          // 2
  // The level is the default for logging in this environment, and logid is a name shown in its log
  // lines. Pair it with ReleaseEnv.
  OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* logid, OrtEnv** out);  // 3
  Slot CreateEnvWithCustomLogger;                                                   // 4
  Slot EnableTelemetryEvents;                                                       // 5
  Slot DisableTelemetryEvents;                                                      // 6
  // The path is a narrow string, as the runtime takes it on Linux and macOS; its Windows build
  // takes wide characters here.
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                              OrtSession** out);  // 7
  // Does the same from a model held in memory; the length counts bytes.
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv* env, const void* model_data, std::size_t model_data_length,
                                       const OrtSessionOptions* options, OrtSession** out);  // 8
  // The names and values are parallel arrays: input_names[i] names inputs[i]. The outputs array
  // needs output_names_len entries, set to null beforehand, since a null entry asks the runtime to
  // allocate that output, while any other pointer is taken as an existing value to write into.
  // Values made this way are the caller's to release. Null run_options means the defaults.
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_len, const char* const* output_names,
                    std::size_t output_names_len, OrtValue** outputs);                                       // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** options);                                           // 10
  Slot SetOptimizedModelFilePath;                                                                            // 11
  Slot CloneSessionOptions;                                                                                  // 12
  // Has to be ORT_PARALLEL for SessionOptions::parallel_execution to have an effect.
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions* options, ExecutionMode mode);                     // 13
  Slot EnableProfiling;                                                                                      // 14
  Slot DisableProfiling;                                                                                     // 15
  Slot EnableMemPattern;                                                                                     // 16
  Slot DisableMemPattern;                                                                                    // 17
  OrtStatus* (*EnableCpuMemArena)(OrtSessionOptions* options);                                               // 18
  // Covers the session's own setting only. A CPU provider registered through AppendCpuProviderFn
  // gets its own use_arena flag, so both have to agree to run without an arena.
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions* options);                                              // 19
  Slot SetSessionLogId;                                                                                      // 20
  Slot SetSessionLogVerbosityLevel;                                                                          // 21
  // Takes a plain int, with the numbers of OrtLoggingLevel: 2 lets warnings and worse through.
  OrtStatus* (*SetSessionLogSeverityLevel)(OrtSessionOptions* options, int level);                           // 22
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);  // 23
  // 0 leaves the number to the runtime. The thread that calls Run counts as one of them, so 4
  // means three workers beside the caller, and 1 means no workers.
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);                               // 24
  // Threads for running operators side by side, not for splitting one operator's work; 0 again
  // leaves the number to the runtime.
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions* options, int threads);                               // 25
  Slot CreateCustomOpDomain;                                                                                 // 26
  Slot CustomOpDomain_Add;                                                                                   // 27
  Slot AddCustomOpDomain;                                                                                    // 28
  Slot RegisterCustomOpsLibrary;                                                                             // 29
  // Gives the bound for the index taken by SessionGetInputName and SessionGetInputTypeInfo: with a
  // count of 3, the valid indexes are 0 to 2.
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);                           // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);                          // 31
  Slot SessionGetOverridableInitializerCount;                                                                // 32
  // The caller owns the returned info and must keep it for as long as the tensor info cast from it
  // is in use.
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, std::size_t index, OrtTypeInfo** out);    // 33
  Slot SessionGetOutputTypeInfo;                                                                             // 34
  Slot SessionGetOverridableInitializerTypeInfo;                                                             // 35
  // The string is allocated with the given allocator. Copy it, then return it through
  // AllocatorFree with that same allocator.
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                    char** value);  // 36
  // Follows the same ownership rule as SessionGetInputName.
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                     char** value);     // 37
  Slot SessionGetOverridableInitializerName;            // 38
  // Needed when a run has to carry a setting from AddRunConfigEntry; release it after the run has
  // returned.
  OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);  // 39
  Slot RunOptionsSetRunLogVerbosityLevel;               // 40
  Slot RunOptionsSetRunLogSeverityLevel;                // 41
  Slot RunOptionsSetRunTag;                             // 42
  Slot RunOptionsGetRunLogVerbosityLevel;               // 43
  Slot RunOptionsGetRunLogSeverityLevel;                // 44
  Slot RunOptionsGetRunTag;                             // 45
  Slot RunOptionsSetTerminate;                          // 46
  Slot RunOptionsUnsetTerminate;                        // 47
  Slot CreateTensorAsOrtValue;                          // 48
  // Makes a value over the caller's buffer without copying it, so the buffer must outlive the
  // value. p_data_len counts bytes and shape_len counts dimensions: a float tensor of shape {2, 3}
  // passes 24 and 2. p_data is not const even for a buffer that is merely read as an input, so
  // const data needs a cast.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* p_data, std::size_t p_data_len,
                                               const std::int64_t* shape, std::size_t shape_len,
                                               ONNXTensorElementDataType type, OrtValue** out);               // 49
  // Writes 1 or 0 into an int. Ask this before reading the data or shape of an output, as a model
  // may also return sequences or maps.
  OrtStatus* (*IsTensor)(const OrtValue* value, int* out);                                                    // 50
  // Gives a pointer into the value's own buffer, not a copy; it dangles once the value is
  // released.
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);                                            // 51
  Slot FillStringTensor;                                                                                      // 52
  Slot GetStringTensorDataLength;                                                                             // 53
  Slot GetStringTensorContent;                                                                                // 54
  // The result is borrowed from info and must not be released. For a type that is not a tensor the
  // call succeeds but writes null, so success alone does not make the pointer usable.
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* info, const OrtTensorTypeAndShapeInfo** out);     // 55
  Slot GetOnnxTypeFromTypeInfo;                                                                               // 56
  Slot CreateTensorTypeAndShapeInfo;                                                                          // 57
  Slot SetTensorElementType;                                                                                  // 58
  Slot SetDimensions;                                                                                         // 59
  // Writes an ONNX number that compares directly with ElementType: 1 is float, 7 is int64.
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);  // 60
  // Gives the rank, which has to be known before GetDimensions to size its array; a scalar has
  // rank 0.
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);                  // 61
  // The length counts array entries, not bytes. In the declared shape of a model input, a dynamic
  // dimension comes back as -1, so these numbers must not be multiplied into a size unchecked.
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* dim_values,
                              std::size_t dim_values_length);                                           // 62
  Slot GetSymbolicDimensions;                                                                           // 63
  // Gives the product of the dimensions: 6 for shape {2, 3}, 1 for a scalar.
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);    // 64
  // Gives the actual shape of one value, where the session's type info gives the declared one. The
  // caller releases this info.
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);          // 65
  Slot GetTypeInfo;                                                                                     // 66
  Slot GetValueType;                                                                                    // 67
  Slot CreateMemoryInfo;                                                                                // 68
  // Describes CPU memory for CreateTensorWithDataAsOrtValue. It allocates no tensor memory itself.
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);   // 69
  Slot CompareMemoryInfo;                                                                               // 70
  Slot MemoryInfoGetName;                                                                               // 71
  Slot MemoryInfoGetId;                                                                                 // 72
  Slot MemoryInfoGetMemType;                                                                            // 73
  Slot MemoryInfoGetType;                                                                               // 74
  Slot AllocatorAlloc;                                                                                  // 75
  // Takes the allocator that made the block; freeing is a call that can fail, so it too returns a
  // status to release.
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);                                        // 76
  Slot AllocatorGetInfo;                                                                                // 77
  // The allocator is shared and stays the runtime's own, so there is no release to pair with this
  // call.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                                     // 78
  Slot AddFreeDimensionOverride;                                                                        // 79
  Slot GetValue;                                                                                        // 80
  Slot GetValueCount;                                                                                   // 81
  Slot CreateValue;                                                                                     // 82
  Slot CreateOpaqueValue;                                                                               // 83
  Slot GetOpaqueValue;                                                                                  // 84
  Slot KernelInfoGetAttribute_float;                                                                    // 85
  Slot KernelInfoGetAttribute_int64;                                                                    // 86
  Slot KernelInfoGetAttribute_string;                                                                   // 87
  Slot KernelContext_GetInputCount;                                                                     // 88
  Slot KernelContext_GetOutputCount;                                                                    // 89
  Slot KernelContext_GetInput;                                                                          // 90
  Slot KernelContext_GetOutput;                                                                         // 91
  // The Release entries return nothing, so they can be used directly as deleters. This one comes
  // last, after the sessions of the environment are gone.
  void (*ReleaseEnv)(OrtEnv* input);                                                                    // 92
  void (*ReleaseStatus)(OrtStatus* input);                                                              // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* input);                                                      // 94
  // Must not run while another thread is still inside Run on this session.
  void (*ReleaseSession)(OrtSession* input);                                                            // 95
  // For a value laid over the caller's buffer, this frees the value but leaves the buffer alone.
  void (*ReleaseValue)(OrtValue* input);                                                                // 96
  void (*ReleaseRunOptions)(OrtRunOptions* input);                                                      // 97
  // Also ends the life of the tensor info cast from it.
  void (*ReleaseTypeInfo)(OrtTypeInfo* input);                                                          // 98
  // Only for info obtained from GetTensorTypeAndShape; info from the cast goes with its
  // OrtTypeInfo.
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* input);                              // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* input);                                              // 100
  Slot ReleaseCustomOpDomain;                                                                           // 101
  Slot GetDenotationFromTypeInfo;                                                                       // 102
  Slot CastTypeInfoToMapTypeInfo;                                                                       // 103
  Slot CastTypeInfoToSequenceTypeInfo;                                                                  // 104
  Slot GetMapKeyType;                                                                                   // 105
  Slot GetMapValueType;                                                                                 // 106
  Slot GetSequenceElementType;                                                                          // 107
  Slot ReleaseMapTypeInfo;                                                                              // 108
  Slot ReleaseSequenceTypeInfo;                                                                         // 109
  Slot SessionEndProfiling;                                                                             // 110
  Slot SessionGetModelMetadata;                                                                         // 111
  Slot ModelMetadataGetProducerName;                                                                    // 112
  Slot ModelMetadataGetGraphName;                                                                       // 113
  Slot ModelMetadataGetDomain;                                                                          // 114
  Slot ModelMetadataGetDescription;                                                                     // 115
  Slot ModelMetadataLookupCustomMetadataMap;                                                            // 116
  Slot ModelMetadataGetVersion;                                                                         // 117
  Slot ReleaseModelMetadata;                                                                            // 118
  Slot CreateEnvWithGlobalThreadPools;                                                                  // 119
  Slot DisablePerSessionThreads;                                                                        // 120
  Slot CreateThreadingOptions;                                                                          // 121
  Slot ReleaseThreadingOptions;                                                                         // 122
  Slot ModelMetadataGetCustomMetadataMapKeys;                                                           // 123
  Slot AddFreeDimensionOverrideByName;                                                                  // 124
  Slot GetAvailableProviders;                                                                           // 125
  Slot ReleaseAvailableProviders;                                                                       // 126
  Slot GetStringTensorElementLength;                                                                    // 127
  Slot GetStringTensorElement;                                                                          // 128
  Slot FillStringTensorElement;                                                                         // 129
  // Sets options that have no function of their own, as text for both key and value. The number 0
  // is therefore passed as the string "0".
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* key, const char* value);  // 130
  Slot CreateAllocator;                                                                                 // 131
  Slot ReleaseAllocator;                                                                                // 132
  Slot RunWithBinding;                                                                                  // 133
  Slot CreateIoBinding;                                                                                 // 134
  Slot ReleaseIoBinding;                                                                                // 135
  Slot BindInput;                                                                                       // 136
  Slot BindOutput;                                                                                      // 137
  Slot BindOutputToDevice;                                                                              // 138
  Slot GetBoundOutputNames;                                                                             // 139
  Slot GetBoundOutputValues;                                                                            // 140
  Slot ClearBoundInputs;                                                                                // 141
  Slot ClearBoundOutputs;                                                                               // 142
  Slot TensorAt;                                                                                        // 143
  Slot CreateAndRegisterAllocator;                                                                      // 144
  Slot SetLanguageProjection;                                                                           // 145
  Slot SessionGetProfilingStartTimeNs;                                                                  // 146
  Slot SetGlobalIntraOpNumThreads;                                                                      // 147
  Slot SetGlobalInterOpNumThreads;                                                                      // 148
  Slot SetGlobalSpinControl;                                                                            // 149
  Slot AddInitializer;                                                                                  // 150
  Slot CreateEnvWithCustomLoggerAndGlobalThreadPools;                                                   // 151
  Slot SessionOptionsAppendExecutionProvider_CUDA;                                                      // 152
  Slot SessionOptionsAppendExecutionProvider_ROCM;                                                      // 153
  Slot SessionOptionsAppendExecutionProvider_OpenVINO;                                                  // 154
  Slot SetGlobalDenormalAsZero;                                                                         // 155
  Slot CreateArenaCfg;                                                                                  // 156
  Slot ReleaseArenaCfg;                                                                                 // 157
  Slot ModelMetadataGetGraphDescription;                                                                // 158
  Slot SessionOptionsAppendExecutionProvider_TensorRT;                                                  // 159
  Slot SetCurrentGpuDeviceId;                                                                           // 160
  Slot GetCurrentGpuDeviceId;                                                                           // 161
  Slot KernelInfoGetAttributeArray_float;                                                               // 162
  Slot KernelInfoGetAttributeArray_int64;                                                               // 163
  Slot CreateArenaCfgV2;                                                                                // 164
  // Does the same for a single run instead of the whole session. The declaration can stop here
  // because no later entry is called; to reach one, every entry between has to be added first, in
  // order. As the runtime's table goes on, use it through the pointer and do not take
  // sizeof(OrtApi) for its real size.
  OrtStatus* (*AddRunConfigEntry)(OrtRunOptions* options, const char* key, const char* value);          // 165
};

// Compares a member's offset with its index times the pointer size while compiling. If the line
// for slot 4 were lost, CreateSession would lie at 48 instead of 56 with 8-byte pointers, and the
// build would stop with its name in the message.
#define ONNX_RUNTIME_PIN(member, index) \
  static_assert(offsetof(OrtApi, member) == (index) * sizeof(void*), #member " is not at its table index")
// A pin fails when the number of entries before it is wrong, so the pins narrow down a mistake: if
// index 9 holds and 13 fails, look at entries 10 to 13.
ONNX_RUNTIME_PIN(GetErrorMessage, 2);
ONNX_RUNTIME_PIN(CreateEnv, 3);
ONNX_RUNTIME_PIN(CreateSession, 7);
ONNX_RUNTIME_PIN(Run, 9);
ONNX_RUNTIME_PIN(SetSessionExecutionMode, 13);
ONNX_RUNTIME_PIN(SessionGetInputTypeInfo, 33);
ONNX_RUNTIME_PIN(CastTypeInfoToTensorInfo, 55);
ONNX_RUNTIME_PIN(ReleaseTypeInfo, 98);
// The order of the pins does not matter, as each one stands alone. An entry that gets its
// signature later should get a pin too.
ONNX_RUNTIME_PIN(DisableCpuMemArena, 19);
ONNX_RUNTIME_PIN(SetSessionGraphOptimizationLevel, 23);
ONNX_RUNTIME_PIN(SetInterOpNumThreads, 25);
ONNX_RUNTIME_PIN(SessionGetInputName, 36);
ONNX_RUNTIME_PIN(CreateTensorWithDataAsOrtValue, 49);
ONNX_RUNTIME_PIN(GetTensorElementType, 60);
ONNX_RUNTIME_PIN(GetTensorTypeAndShape, 65);
ONNX_RUNTIME_PIN(CreateCpuMemoryInfo, 69);
ONNX_RUNTIME_PIN(GetAllocatorWithDefaultOptions, 78);
// A shift among the Release entries would hand an object to the release function of another type,
// and as they return nothing, no status would report it.
ONNX_RUNTIME_PIN(ReleaseEnv, 92);
ONNX_RUNTIME_PIN(ReleaseValue, 96);
ONNX_RUNTIME_PIN(ReleaseSessionOptions, 100);
ONNX_RUNTIME_PIN(CreateRunOptions, 39);
ONNX_RUNTIME_PIN(ReleaseRunOptions, 97);
ONNX_RUNTIME_PIN(AddSessionConfigEntry, 130);
// Pins the last declared entry, so it also fixes the total at 166 entries, indexes 0 to 165.
ONNX_RUNTIME_PIN(AddRunConfigEntry, 165);
#undef ONNX_RUNTIME_PIN

// The entry point to the library. Its layout does not depend on the API version, so it can be read
// before knowing whether the library is recent enough.
struct OrtApiBase {
  // The table belongs to the runtime and is not released; its pointers hold only while the library
  // stays loaded.
  const OrtApi* (*GetApi)(std::uint32_t version);
  // Works without a table, so the version can still be named in an error when GetApi has returned
  // null.
  const char* (*GetVersionString)();
};

using GetApiBaseFn = const OrtApiBase* (*)();
// Exported beside the table: registers the CPU execution provider (use_arena 0 or 1).
using AppendCpuProviderFn = OrtStatus* (*)(OrtSessionOptions* options, int use_arena);
// Exported by builds that carry a further execution provider
// ("OrtSessionOptionsAppendExecutionProvider_" + its name): device id or flags.
using AppendProviderFn = OrtStatus* (*)(OrtSessionOptions* options, int device_or_flags);

}  // namespace onnx_runtime::c_api
