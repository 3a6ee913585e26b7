// What the fuzz targets share: a check that stops the run with a message, files in memory that
// the product's readers read as they read their files, a scratch folder private to the process,
// a clock that moves only when told to (and can play the app between two polls), and a logger
// that drops its lines.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/FileAccess.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A property every input must keep; a broken one ends the run as a crash, with the input saved.
#define FUZZ_CHECK(cond, what)                                                \
  do {                                                                        \
    if (!(cond)) ::lumo::fuzz::check_failed(#cond, what, __FILE__, __LINE__); \
  } while (false)

namespace lumo::fuzz {

[[noreturn]] void check_failed(const char* cond, std::string_view what, const char* file, int line);

// A folder under the system's temporary folder, made on first use and removed when the process
// ends. `fresh(name)` gives an empty folder of that name inside it for one input.
class Scratch {
 public:
  static const std::filesystem::path& root();
  static std::filesystem::path fresh(std::string_view name);
};

// A file that lives in memory only (no disk, no folder) holding `bytes`: each input gets one, so a
// run costs no writes to the disk, which a file rewritten in place would cost it at every input.
platform::File memory_file(std::string_view bytes);
// Appends `bytes` to a file of memory_file.
void append_memory_file(const platform::File& file, std::string_view bytes);

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
void append_bytes(const std::filesystem::path& path, std::string_view bytes);

// The lines of `text` cut at line feeds; a final line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// Whether `text` is exactly one JSON value to nlohmann's parser (no comments).
bool nlohmann_accepts(std::string_view text);
// The same as a strict reader sees it: nlohmann also skips a byte order mark at the start and
// ends its input at a NUL byte, which a strict reader refuses.
bool strict_accepts(std::string_view text);
// The deepest nesting of brackets and braces outside strings. The targets' own checks (trees
// compared, written and read again) recurse and stay within kCheckDepth; the product's code is
// run on any depth.
std::size_t nesting_depth(std::string_view text);
inline constexpr std::size_t kCheckDepth = 256;

// The compact text of a value, members in their order, broken UTF-8 replaced.
std::string dump(const nlohmann::ordered_json& value);

// Time moves only through sleep_for, wait_until and advance. `between_sleeps`, when set, runs
// before each sleep: the place where a target plays the other side of a polled exchange.
class StepClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override;
  base::MonoTime mono_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override;

  std::function<void()> between_sleeps;
  std::size_t sleeps = 0;

 private:
  std::chrono::nanoseconds m_now{std::chrono::milliseconds(1'700'000'000'000)};
};

class SilentLogger final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

}  // namespace lumo::fuzz
