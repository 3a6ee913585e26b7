// Data-folder files kept in a record's own text form: read as the record or nothing, and
// read-modify-write under the file's lock, so that two writers in this process or another lose
// neither change. A file that exists but does not read as the record is set aside by a writer,
// never overwritten by the empty value.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/JsonFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumo::store::detail {

// The record the file holds (`parse`: text → Result<T>); nullopt when the file is missing,
// can't be read or does not parse. A reader sets nothing aside.
template <class Parse>
auto read_record_file(const std::filesystem::path& path, Parse parse, base::Clock& clock)
    -> std::optional<typename std::invoke_result_t<Parse, std::string_view>::value_type> {
  auto text = platform::read_file_retry(path, clock);
  if (!text) return std::nullopt;
  auto record = parse(std::string_view(*text));
  if (!record) return std::nullopt;
  return std::move(*record);
}

// `parse` (text → Result<T>) reads the file; a missing or blank file gives `empty`. `change`
// (T&) → bool edits the value and says whether it changed anything; only then is the file
// replaced with `write` (const T&) → text. The folder must exist. Gives whether it wrote.
template <class T, class Parse, class Write, class Change>
Result<bool> update_record_file(const std::filesystem::path& path, T empty, Parse parse, Write write,
                                Change change, base::Clock& clock, base::Logger& log) {
  auto lock = TRY(platform::FileLock::acquire(path, clock));
  T value = std::move(empty);
  auto bytes = platform::read_bytes_retry(path, clock);
  if (bytes) {
    if (!base::is_blank(*bytes)) {
      auto parsed = parse(std::string_view(*bytes));
      if (parsed)
        value = std::move(*parsed);
      else
        platform::set_file_aside(path, parsed.error().message(), clock, log);
    }
  } else if (bytes.error().kind() != base::ErrorKind::NotFound) {
    return bytes.error();
  }
  if (!change(value)) return false;
  TRY(platform::write_file_atomic(path, write(value), platform::WriteAccess::Private,
                                   platform::Durability::Synced, clock, log));
  return true;
}

}  // namespace lumo::store::detail
