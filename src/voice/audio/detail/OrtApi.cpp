/*
 * Tries candidate library paths in order until one yields a usable API table, and turns the
 * runtime's status objects into plain text. A path that fails only adds its reason to the final
 * error.
 */
#include "voice/audio/detail/OrtApi.h"

#include <fmt/format.h>

#include <string>

namespace lumo::voice::audio::detail {

namespace {

Result<OrtRuntime> load_one(const std::filesystem::path& path) {
  platform::SharedLibrary library = TRY(platform::SharedLibrary::open_file(path));
  void* entry = TRY(library.symbol(kOrtApiBaseSymbol));
  using GetApiBase = const OrtApiBase* (*)() noexcept;
  // The exported symbol is a function returning the base table, so it is cast and called at once.
  const OrtApiBase* base = reinterpret_cast<GetApiBase>(entry)();
  if (!base || !base->GetApi) return Error(fmt::format("{} gave no API table", path.string()));
  const OrtApi* api = base->GetApi(kOrtApiVersion);
  if (!api) return Error(fmt::format("{} does not serve version {} of its API", path.string(), kOrtApiVersion));
  const char* version = base->GetVersionString ? base->GetVersionString() : nullptr;
  // The table and version text point into the library, so its handle travels with them.
  return OrtRuntime{std::move(library), api, version ? version : "unknown"};
}

}  // namespace

Result<OrtRuntime> load_ort_runtime(std::span<const std::filesystem::path> candidates) {
  if (candidates.empty()) return Error("no place to look for ONNX Runtime");
  std::string reasons;
  for (const std::filesystem::path& path : candidates) {
    auto runtime = load_one(path);
    if (runtime) return runtime;
    // Two failures a and b read "a; b".
    if (!reasons.empty()) reasons += "; ";
    reasons += runtime.error().message();
  }
  return Error(reasons);
}

std::optional<std::string> ort_failure(const OrtApi& api, OrtStatus* status) {
  if (!status) return std::nullopt;
  const char* message = api.GetErrorMessage(status);
  // The message belongs to the status, so it is copied before the release.
  std::string text = message ? message : "an unknown ONNX Runtime error";
  api.ReleaseStatus(status);
  return text;
}

}  // namespace lumo::voice::audio::detail
