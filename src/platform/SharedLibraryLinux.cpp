/*
 * Loads libraries with dlopen and looks up their symbols with dlsym. Both other ways to open end
 * in open_file, which binds all symbols at once and turns the loader's message into an error.
 */
#include "platform/SharedLibrary.h"

#include "platform/ProcessInfo.h"

#include <fmt/format.h>

#include <dlfcn.h>

namespace lumo::platform {

Result<SharedLibrary> SharedLibrary::open_beside_program(std::string_view file_name) {
  auto program = current_program_path();
  if (!program) return Error(fmt::format("the folder of the running program is unknown, so {} cannot be found", file_name));
  return open_file(program->parent_path() / file_name);
}

// A name without a slash makes dlopen search the loader's own folders; one with a slash would be
// taken as a path.
Result<SharedLibrary> SharedLibrary::open_system(std::string_view name) { return open_file(std::filesystem::path(name)); }

Result<SharedLibrary> SharedLibrary::open_file(const std::filesystem::path& path) {
  // Local: the library's symbols serve only the handle, never other libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Error(fmt::format("{} could not be loaded: {}", path.string(), why ? why : "unknown error"));
  }
  return SharedLibrary(handle, path);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(m_handle, name);
  // A null address counts as missing, so callers never receive a null pointer as a success.
  if (!address) return Error(fmt::format("{} has no symbol {}", m_path.string(), name), base::ErrorKind::NotFound);
  return address;
}

}  // namespace lumo::platform
