// The atomic replacement of AtomicWrite.h for content that comes in parts (a document too large to
// hold or send at once): the parts go to the temporary file as they come, and finish() flushes it
// and renames it over the target, so readers see the old file or the whole new one, never a part.
#pragma once

#include "platform/FileAccess.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::platform {

// Dropped unfinished, the writer removes its temporary file and the target stays as it was; a
// writer whose process was killed leaves its temporary file to sweep_stale_temp_files.
class AtomicFileWriter {
 public:
  // Makes the temporary file as write_file_atomic makes its own.
  static Result<AtomicFileWriter> begin(const std::filesystem::path& target, WriteAccess access);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // A failure drops the temporary file: the writer is spent.
  Result<void> append(std::string_view bytes);
  // As write_file_atomic after its write; the writer is spent either way.
  Result<void> finish(Durability durability, Clock& clock, Logger& log);

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, File file);
  void abandon();

  std::filesystem::path m_target;
  std::filesystem::path m_temp;
  std::optional<File> m_file;
};

}  // namespace lumo::platform
