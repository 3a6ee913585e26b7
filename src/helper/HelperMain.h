// The entry of the helper program: the name it was started under picks what it does. Under a
// tool's name it runs that tool (the app calls run_named_mode first thing, so its own program
// file works as a tool too); under its own name it only removes the app's data at uninstall.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::helper {

enum class NameDecoding {
  Lossy,   // broken UTF-8 in the name becomes U+FFFD
  Strict,  // a name that is not valid UTF-8 is no name
};

// The program name of a path: its file stem (the last component without its last extension; a
// name whose only dot leads is its own stem) with A to Z lowered. nullopt without a last
// component, or for a stem that is not UTF-8 under Strict.
std::optional<std::string> program_name_of(const std::filesystem::path& path, NameDecoding decoding);

// Runs the tool when the program's name is one of the seven tool names and gives its exit code;
// otherwise does nothing at all (prints nothing) and gives nullopt.
std::optional<int> run_named_mode(int argc, char** argv);

// The whole program: the uninstall, a tool, or the usage message (exit code 2).
int helper_main(int argc, char** argv);

}  // namespace lumo::helper
