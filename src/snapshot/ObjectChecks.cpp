/*
 * Compares a file with a git object in two ways: by computing an id from the file's bytes, or by
 * letting git run a blob through a filter and comparing the output with the file.
 * NeutralFilterCache::args supplies the `leading` arguments for the second way, and the cache must
 * outlive their use because they name its temporary attributes file.
 */
#include "snapshot/ObjectChecks.h"

#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/PathText.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>

namespace lumo::snapshot {

namespace fs = std::filesystem;

Result<std::string> raw_blob_id(const GitRunner& git, const fs::path& folder, const fs::path& file) {
  // Git reads the file itself, so it is never held in memory here.
  std::string out = TRY(run_git_piped_ok(git, folder, {}, {}, {"hash-object", "--no-filters", "--", file.string()}));
  return git_output_text(out);
}

Result<std::string> hash_blob_file(const fs::path& file, std::size_t id_length) {
  if (id_length != 40 && id_length != 64) return Error(fmt::format("git has no object ids of {} digits", id_length));
  platform::File handle = TRY(platform::open_read(file));
  const std::optional<platform::FileMetadata> metadata = platform::file_metadata(handle);
  if (!metadata) return Error(file.string() + ": its size can't be read");
  // As git names a blob: "blob <size>", a NUL, the bytes.
  std::string header = fmt::format("blob {}", metadata->size);
  header.push_back('\0');
  std::uint64_t read = 0;
  std::string id = TRY(digest_open_file(id_length == 40 ? base::DigestKind::Sha1 : base::DigestKind::Sha256, header,
                                        handle, file.string(), &read));
  // A header of "blob 5" followed by 6 bytes would give an id that fits neither size, so a
  // differing count is an error.
  if (read != metadata->size) return Error(file.string() + ": its size changed while it was read");
  return id;
}

Result<Argv> NeutralFilterCache::args(const fs::path& git_dir, std::string_view driver) {
  // The key is the driver alone, so one cache serves one git folder: a later call with another
  // git_dir gets the first one's arguments.
  if (auto it = m_args.find(driver); it != m_args.end()) return it->second;
  TempGitFile file(new_temp_git_path(git_dir, kTempAttributesPrefix));
  {
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out << "* filter=" << driver << "\n";
    // Closing flushes the stream, so a write that fails only then is still seen by the test below.
    out.close();
    if (!out) return Error(file.path().string() + ": " + std::strerror(errno));
  }
  // With required=true a failing filter makes git fail, where it would otherwise pass the content
  // through unfiltered; the status test in file_matches_filtered_blob depends on it.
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
    // The length test comes first and keeps memcmp inside `expected`. For 70000 equal bytes, full
    // reads give 65536, then 4464, then 0 with the offset at 70000: a match. A shorter file ends
    // with a smaller offset.
    if (offset + got > expected.size() || std::memcmp(buffer.data(), expected.data() + offset, got) != 0) return false;
    offset += got;
  }
}

}  // namespace lumo::snapshot
