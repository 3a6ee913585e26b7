/*
 * Backs the fuzz targets with process-wide scratch storage, in-memory files, JSON text checks and
 * a simulated clock. A broken property aborts the process, while a failed system call or file
 * write here throws std::runtime_error. Scratch paths hang off one root that the first request
 * creates, and both in-memory file functions share one write loop that starts at the descriptor's
 * current offset. The clock derives wall and monotonic time from a single counter, so the two move
 * together.
 */
#include "FuzzKit.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace lumo::fuzz {

void check_failed(const char* cond, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "\n%s:%d: fuzz check failed: %s\n  %.*s\n", file, line, cond,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

struct ScratchRoot {
  std::filesystem::path path;
  ScratchRoot() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the path
    // is taken only after it succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchRoot() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& Scratch::root() {
  static ScratchRoot root;
  return root.path;
}

// `name` must be relative: joining an absolute path would discard the root, and remove_all would
// then delete that path.
std::filesystem::path Scratch::fresh(std::string_view name) {
  std::filesystem::path folder = root() / name;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

namespace {

void write_all_at_end(int fd, std::string_view bytes) {
  // write may take only part of the bytes: if it takes 4 of 10, the next round offers the other 6.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) throw std::runtime_error("a write to a file in memory failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

platform::File memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("lumo-fuzz", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  platform::File file(fd);
  write_all_at_end(fd, bytes);
  return file;
}

void append_memory_file(const platform::File& file, std::string_view bytes) {
  // The offset may have moved since the last write, and writing there would overwrite earlier
  // bytes.
  if (::lseek(file.fd(), 0, SEEK_END) < 0) throw std::runtime_error("lseek in a file in memory failed");
  write_all_at_end(file.fd(), bytes);
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write failed: " + path.string());
}

void append_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("append failed: " + path.string());
}

// The views point into `text`, which must outlive them. "a\n\nb" gives "a", "" and "b"; carriage
// returns stay.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool nlohmann_accepts(std::string_view text) {
  return nlohmann::ordered_json::accept(text, /*ignore_comments=*/false);
}

bool strict_accepts(std::string_view text) {
  return !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
         nlohmann_accepts(text);
}

// Bracket kinds aren't matched, and a closer at depth zero is ignored so the unsigned count can't
// wrap. `[{"a":"]"}]` gives 2.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so `\"` doesn't end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::WallTime StepClock::wall_now() const {
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(m_now));
}

base::MonoTime StepClock::mono_now() const {
  return base::MonoTime(std::chrono::duration_cast<base::MonoTime::duration>(m_now));
}

void StepClock::sleep_for(std::chrono::nanoseconds duration) {
  ++sleeps;
  // Runs before time moves, so the callback sees the time the sleep began, with this sleep already
  // counted.
  if (between_sleeps) between_sleeps();
  m_now += duration;
}

// Neither waits nor releases the lock: it jumps to a later deadline, never backwards, and reports
// a timeout.
std::cv_status StepClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>&,
                                     base::MonoTime deadline) {
  const auto target = deadline.time_since_epoch();
  if (target > m_now) m_now = std::chrono::duration_cast<std::chrono::nanoseconds>(target);
  return std::cv_status::timeout;
}

}  // namespace lumo::fuzz
