#include "snapshot/ObjectChecks.h"

#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/PathText.h"
#include "workspace/GitRunner.h"

#include <cstring>
#include <fstream>

namespace lumo::snapshot {

namespace fs = std::filesystem;

Result<std::string> raw_blob_id(const GitRunner& git, const fs::path& folder, const fs::path& file) {
  // Git reads the file itself, so it is never held in memory here.
  std::string out = TRY(run_git_piped_ok(git, folder, {}, {}, {"hash-object", "--no-filters", "--", file.string()}));
  return git_output_text(out);
}

Result<Argv> NeutralFilterCache::args(const fs::path& git_dir, std::string_view driver) {
  if (auto it = m_args.find(driver); it != m_args.end()) return it->second;
  TempGitFile file(new_temp_git_path(git_dir, kTempAttributesPrefix));
  {
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out << "* filter=" << driver << "\n";
    out.close();
    if (!out) return Error(file.path().string() + ": " + std::strerror(errno));
  }
  Argv args = {"-c", "core.autocrlf=false", "-c", "core.safecrlf=false", "-c", "core.eol=lf",
               "-c", "core.attributesFile=" + std::string(platform::null_device()), "-c", "core.attributesFile=" + file.path().string(),
               "-c", "filter." + std::string(driver) + ".required=true"};
  m_files.push_back(std::move(file));
  m_args.emplace(std::string(driver), args);
  return args;
}

Result<bool> file_matches_filtered_blob(const GitRunner& git, const fs::path& top, const Argv& leading,
                                        const platform::EnvPairs& env, std::string_view path, std::string_view blob,
                                        const fs::path& file) {
  GitRunOutput output = TRY(run_git_piped(git, top, leading, env,
                                          {"cat-file", "--filters", "--path=" + std::string(path), std::string(blob)}));
  if (output.status != 0) return Error(std::string(path) + ": its filter failed");
  platform::File handle = TRY(platform::open_read(file));
  // Block by block, so a long file that differs early is not read to its end.
  const std::string& expected = output.stdout_bytes;
  std::vector<char> buffer(65536);
  std::size_t offset = 0;
  while (true) {
    const std::size_t got = TRY(platform::read_at(handle, offset, buffer.data(), buffer.size()));
    if (got == 0) return offset == expected.size();
    if (offset + got > expected.size() || std::memcmp(buffer.data(), expected.data() + offset, got) != 0) return false;
    offset += got;
  }
}

}  // namespace lumo::snapshot
