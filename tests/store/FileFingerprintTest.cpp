/*
 * Checks the fingerprint that tells whether a file has only grown since it was read up to an
 * offset. The stamp gives size, time and identity, and digest_file_range hashes a stretch of
 * bytes. file_fingerprint_matches combines them: the same identity, a size not below the offset,
 * and unchanged digests of the first and last 4096 bytes before the offset. Bytes between those
 * two stretches are not compared.
 */
#include "store/FileFingerprint.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "base/Digest.h"
#include "platform/FileAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace lumo::store {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;

// last_write_time takes the file clock's own time, so the system time has to be converted.
void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(time));
}

TEST(FileFingerprint, StampsRegularFilesOnly) {
  TempDir dir;
  const auto file = dir / "s.jsonl";
  write_text(file, "12345");
  using namespace std::chrono;
  // The 678999 microseconds at the end show that the time is cut and not rounded: they count as
  // 678 ms.
  set_modified(file, sys_days{2024y / 1 / 2} + 3h + 4min + 5s + 678999us);
  const auto stamp = file_size_and_mtime(file);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 5u);
  EXPECT_EQ(stamp->mtime, 1704164645678u);  // rounded down to the millisecond
  EXPECT_EQ(stamp->ino, platform::file_identity(file));

  // A time before 1970 would be negative, and the unsigned field holds 0 instead.
  set_modified(file, sys_days{1969y / 12 / 31});
  EXPECT_EQ(file_size_and_mtime(file)->mtime, 0u);

  // The link points to a regular file and still gets no stamp, so links are not followed.
  std::filesystem::create_symlink(file, dir / "link");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(file_size_and_mtime(dir / "link"));
  EXPECT_FALSE(file_size_and_mtime(dir / "folder"));
  EXPECT_FALSE(file_size_and_mtime(dir / "missing"));
}

TEST(FileFingerprint, DigestsARangeOfBytes) {
  FakeClock clock;
  TempDir dir;
  const auto file = dir / "f";
  write_text(file, "abcdefg");
  // The end is exclusive: 2 to 5 covers the bytes at 2, 3 and 4.
  EXPECT_EQ(digest_file_range(file, 2, 5, clock), base::sha256_hex("cde"));
  EXPECT_EQ(digest_file_range(file, 0, 7, clock), base::sha256_hex("abcdefg"));
  EXPECT_EQ(digest_file_range(file, 0, 0, clock), base::sha256_hex(""));
  // A start past the end counts as empty even beyond the end of the file, whereas a range that
  // runs out of bytes fails: 5 to 8 needs three and only two are left.
  EXPECT_EQ(digest_file_range(file, 9, 3, clock), base::sha256_hex(""));  // an empty range
  EXPECT_FALSE(digest_file_range(file, 5, 8, clock));                     // fewer bytes than asked for
  EXPECT_FALSE(digest_file_range(dir / "missing", 0, 0, clock));
}

// A file of `size` bytes whose every byte depends on its position.
std::string patterned(std::size_t size, char salt = 'a') {
  // With the default salt the letters run from 'a' to 'w', so a '#' written over any of them is a
  // real change.
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(salt + i % 23);
  return text;
}

TEST(FileFingerprint, TellsGrowthFromOtherChanges) {
  FakeClock clock;
  // More than twice 4096, so the head (0 to 4095) and the tail (5904 to 9999) leave a middle that
  // neither digest covers.
  constexpr std::uint64_t kOffset = 10000;
  struct Case {
    const char* change;
    bool matches;
  };
  const Case cases[] = {
      {"appended", true},        {"unchanged", true},       {"middle rewritten", true},  // not noticed
      {"head rewritten", false}, {"tail rewritten", false}, {"cut short", false},
      {"replaced", false},       {"empty digests", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "s.jsonl";
    const std::string original = patterned(kOffset);
    write_text(file, original);
    // Taken before the change, as a reader would have remembered it.
    const auto ino = *platform::file_identity(file);
    std::string head = base::sha256_hex(original.substr(0, 4096));
    std::string tail = base::sha256_hex(original.substr(kOffset - 4096));
    const std::string change = c.change;
    std::string content = original;
    // The file grows to 10005 bytes, but both digests stop at the offset and still agree.
    if (change == "appended") content += "more\n";
    if (change == "middle rewritten") content[5000] = '#';
    // The last byte of the head; the tail case below changes the first byte of its stretch, 5904,
    // so both edges are pinned.
    if (change == "head rewritten") content[4095] = '#';
    if (change == "tail rewritten") content[kOffset - 4096] = '#';
    // One byte less, 9999, is already below the offset.
    if (change == "cut short") content.pop_back();
    if (change == "empty digests") head = tail = "";
    if (change == "replaced") {
      // The same bytes under a new identity: another file moved over the path.
      write_text(dir / "new", content);
      // The new file is written while the old one still exists, so the two can't share an
      // identity.
      std::filesystem::rename(dir / "new", file);
    } else {
      write_text(file, content);
    }
    const auto size = file_size_and_mtime(file)->size;
    EXPECT_EQ(file_fingerprint_matches(file, ino, size, kOffset, head, tail, clock), c.matches) << c.change;
  }
}

TEST(FileFingerprint, ShortFilesShareOneStretch) {
  FakeClock clock;
  TempDir dir;
  const auto file = dir / "s.jsonl";
  write_text(file, "line\n");
  const auto ino = *platform::file_identity(file);
  const std::string digest = base::sha256_hex("line\n");
  // With an offset under 4096 the head and the tail are both the whole five bytes, hence one
  // digest for both.
  EXPECT_TRUE(file_fingerprint_matches(file, ino, 5, 5, digest, digest, clock));
  // At offset 0 both stretches are empty, and the digest of no bytes matches.
  EXPECT_TRUE(file_fingerprint_matches(file, ino, 5, 0, base::sha256_hex(""), base::sha256_hex(""), clock));
  EXPECT_FALSE(file_fingerprint_matches(file, ino, 4, 5, digest, digest, clock));  // the given size is below
  EXPECT_FALSE(file_fingerprint_matches(dir / "missing", ino, 5, 5, digest, digest, clock));
  EXPECT_EQ(read_text(file), "line\n");
}

}  // namespace
}  // namespace lumo::store
