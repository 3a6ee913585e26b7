// Appending to a JSON-lines file that other threads and processes append to at the same time.
// Each call is one append-mode write, so lines of different writers never mix.
#pragma once

#include "base/Result.h"
#include "platform/FileAccess.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumo::platform {

// Appends `bytes` to the file (created when missing; its folder must exist) and gives the byte
// offset at which they begin, taken from where this very write landed, so a concurrent writer
// between the open and the write cannot make it wrong.
Result<std::uint64_t> append_to_file(const std::filesystem::path& path, std::string_view bytes,
                                     Durability durability = Durability::Buffered);

// The same for a file of lines (`lines` ends with a line feed): when the file's last line was left
// unfinished (a writer killed mid-line, a full disk), a line feed goes first, so the cut line
// stays the only one lost. Gives the offset at which `lines` begin. A file it creates is the user's
// alone (0600), as the chat files of the data folder it keeps all are.
Result<std::uint64_t> append_lines_to_file(const std::filesystem::path& path, std::string_view lines,
                                           Durability durability = Durability::Buffered);

// Opens the file (created when missing; its folder must exist) for a writer that keeps it open
// across many appends: every write through it lands at the file's end.
Result<File> open_append(const std::filesystem::path& path, WriteAccess access);

}  // namespace lumo::platform
