/*
 * Ties a uniquely named folder to the life of a TempDir, and reads, writes and lists whole files
 * for fixtures. Failing to create the folder or to write throws, while cleanup goes through error
 * codes so that the destructor does not throw on a filesystem error.
 */
#include "TempDir.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <vector>

namespace lumo::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the text must be writable and holds the
  // real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code perm_ec;
    // Links are skipped because changing permissions follows them and would alter a folder outside
    // this one. The iterator enters a folder only on the next increment, after its permissions are
    // back.
    if (it->is_directory(perm_ec) && !it->is_symlink(perm_ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, perm_ec);
  }
  std::filesystem::remove_all(m_path, ec);
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("write_text failed: " + path.string());
}

void make_executable(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, text);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A file that can't be opened reads as an empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> list_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename());
  // Directory order is unspecified, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lumo::testing
