/*
 * Compares SHA-256 and SHA-1 results with known hex digests, both for whole texts and for texts
 * added to a DigestStream in pieces, and checks the hex conversion on its own.
 */
#include "base/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::base {
namespace {

using namespace std::string_literals;

TEST(Digest, Sha256MatchesKnownValues) {
  struct Row {
    std::string bytes;
    std::string hex;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"\0"s, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const Row& row : rows) {
    // Keeps the trace short for the row of a million letters; the others are shown whole.
    SCOPED_TRACE(row.bytes.size() > 64 ? row.bytes.substr(0, 8) + "..." : row.bytes);
    EXPECT_EQ(sha256_hex(row.bytes), row.hex);
  }
  const auto digest = sha256("abc");
  // The raw bytes stand in the order of the hex text, which for "abc" starts with ba and ends with
  // ad.
  EXPECT_EQ(digest.front(), 0xba);
  EXPECT_EQ(digest.back(), 0xad);
}

TEST(Digest, StreamedPiecesHashAsTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  DigestStream empty;
  EXPECT_EQ(empty.hex(), sha256_hex(""));
  DigestStream pieces;
  pieces.add("The quick ");
  pieces.add("");
  // The first piece is 10 bytes long, so this one carries on exactly where it stopped.
  pieces.add(std::string_view(text).substr(10));
  EXPECT_EQ(pieces.hex(), sha256_hex(text));

  // SHA-1, as git names a blob: "blob <size>\0" and the bytes.
  DigestStream sha1(DigestKind::Sha1);
  EXPECT_EQ(sha1.hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  DigestStream blob(DigestKind::Sha1);
  // The s suffix keeps the NUL, which a plain literal would lose. 6 is the byte count of
  // "hello\n".
  blob.add("blob 6\0"s);
  blob.add("hello\n");
  EXPECT_EQ(blob.hex(), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(Digest, HexLower) {
  EXPECT_EQ(hex_lower(""), "");
  // Bytes below 0x10 keep their leading zero, and those from 0x80 up still give two digits.
  EXPECT_EQ(hex_lower("\x00\x01\x0f\x10\x7f\x80\xab\xff"s), "00010f107f80abff");
}

}  // namespace
}  // namespace lumo::base
