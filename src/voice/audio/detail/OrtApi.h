// ONNX Runtime's C API as far as the voice activity model calls it: our own declarations of the
// entries used, in the one place they are written down. The library hands out a table of function
// pointers (OrtGetApiBase()->GetApi(version)); the table only ever grows at its end, so the
// entries of version 1 keep their places in every later library. A wrong place here would fail
// only at run time: the detector's test runs the real model through every entry.
#pragma once

#include "base/Result.h"
#include "platform/SharedLibrary.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumo::voice::audio::detail {

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtSessionOptions;
struct OrtTensorTypeAndShapeInfo;

// The runtime's enumerations, with the values the runtime gives them.
enum OrtLoggingLevel : int { kOrtLogError = 3 };
enum OrtGraphOptimization : int { kOrtEnableAll = 99 };
enum OrtAllocatorType : int { kOrtArenaAllocator = 1 };
enum OrtMemType : int { kOrtMemTypeDefault = 0 };
enum OrtElementType : int { kOrtFloat = 1, kOrtInt64 = 7 };

// The version of the table asked for: the first, which every runtime since 1.0 serves.
inline constexpr std::uint32_t kOrtApiVersion = 1;

using OrtStatusPtr = OrtStatus*;

// The table, entry by entry up to the last one used; the entries not called are kept as
// placeholders so that each used one sits at its index.
struct OrtApi {
  const void* create_status;  // 0
  const void* get_error_code;  // 1
  const char* (*GetErrorMessage)(const OrtStatus* status) noexcept;  // 2
  OrtStatusPtr (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out) noexcept;  // 3
  const void* unused_4_to_7[4];
  OrtStatusPtr (*CreateSessionFromArray)(const OrtEnv* env, const void* model, std::size_t model_length,
                                         const OrtSessionOptions* options, OrtSession** out) noexcept;  // 8
  OrtStatusPtr (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                      const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                      std::size_t output_count, OrtValue** outputs) noexcept;  // 9
  OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions** out) noexcept;  // 10
  const void* unused_11_to_22[12];
  OrtStatusPtr (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, OrtGraphOptimization level) noexcept;  // 23
  OrtStatusPtr (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads) noexcept;  // 24
  OrtStatusPtr (*SetInterOpNumThreads)(OrtSessionOptions* options, int threads) noexcept;  // 25
  const void* unused_26_to_48[23];
  OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                                 const std::int64_t* shape, std::size_t shape_length,
                                                 OrtElementType type, OrtValue** out) noexcept;  // 49
  const void* is_tensor;  // 50
  OrtStatusPtr (*GetTensorMutableData)(OrtValue* value, void** out) noexcept;  // 51
  const void* unused_52_to_63[12];
  OrtStatusPtr (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) noexcept;  // 64
  OrtStatusPtr (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) noexcept;  // 65
  const void* unused_66_to_68[3];
  OrtStatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out) noexcept;  // 69
  const void* unused_70_to_91[22];
  void (*ReleaseEnv)(OrtEnv* value) noexcept;  // 92
  void (*ReleaseStatus)(OrtStatus* value) noexcept;  // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* value) noexcept;  // 94
  void (*ReleaseSession)(OrtSession* value) noexcept;  // 95
  void (*ReleaseValue)(OrtValue* value) noexcept;  // 96
  const void* release_run_options;  // 97
  const void* release_type_info;  // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* value) noexcept;  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* value) noexcept;  // 100
};

static_assert(offsetof(OrtApi, CreateSessionFromArray) == 8 * sizeof(void*));
static_assert(offsetof(OrtApi, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorShapeElementCount) == 64 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));

// The entry point the library exports, and the first table it gives.
struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version) noexcept;
  const char* (*GetVersionString)() noexcept;
};
inline constexpr const char* kOrtApiBaseSymbol = "OrtGetApiBase";

// A loaded runtime: the library (kept loaded for the program's life) and its table.
struct OrtRuntime {
  platform::SharedLibrary library;
  const OrtApi* api;
  const char* version;
};

// Loads the first of `candidates` that opens and serves the table; the reasons of every failure
// otherwise, in one text.
Result<OrtRuntime> load_ort_runtime(std::span<const std::filesystem::path> candidates);

// The text of a failed call's status, which is released here; none for success.
std::optional<std::string> ort_failure(const OrtApi& api, OrtStatus* status);

}  // namespace lumo::voice::audio::detail
