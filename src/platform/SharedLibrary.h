// A shared library loaded at run time, from the running program's own folder or from the system's:
// for parts that pull in large libraries only some runs need (the desktop shell's GTK and WebKit),
// so the other runs never load them, or that a run needs only later (libcurl), or that may be
// missing (ONNX Runtime for the voice activity model). A loaded library
// stays loaded until the program ends.
#pragma once

#include "base/Result.h"

#include <filesystem>
#include <string_view>

namespace lumo::platform {

class SharedLibrary {
 public:
  // Loads `file_name` from the folder that holds the running program, with every symbol bound at
  // once, so a library that cannot work fails here.
  static Result<SharedLibrary> open_beside_program(std::string_view file_name);
  // Loads the system's library of that name (a soname such as "libcurl.so.4") where the loader
  // finds it, the same way.
  static Result<SharedLibrary> open_system(std::string_view name);
  // Loads the library file at `path` the same way.
  static Result<SharedLibrary> open_file(const std::filesystem::path& path);

  // The address of the exported symbol `name`.
  Result<void*> symbol(const char* name) const;
  // Sets `entry` to the exported function `name`, as the type of the header's declaration of it
  // (a table's `decltype(&::name)`).
  template <class Entry>
  Result<void> bind(const char* name, Entry& entry) const {
    entry = reinterpret_cast<Entry>(TRY(symbol(name)));
    return {};
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  SharedLibrary(void* handle, std::filesystem::path path) : m_handle(handle), m_path(std::move(path)) {}
  void* m_handle;
  std::filesystem::path m_path;
};

}  // namespace lumo::platform
