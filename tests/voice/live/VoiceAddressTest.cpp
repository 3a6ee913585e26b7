// The live voice's address and the reading of its failures, over tables of the texts the
// connection produces.
#include "voice/live/VoiceAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::voice::live {
namespace {

using K = ConnectionFailureKind;

// The expected pair is a short code and an HTTP status. The status is filled for a refused or
// answered upgrade; the close code 1011 is part of the code's name instead.
TEST(VoiceAddressTest, FailureKinds) {
  struct Case {
    ConnectionFailure failure;
    VoiceFailure expected;
  } cases[] = {
      {connection_failure(K::Blocked, "connect: blocked: 403", 403), {"blocked", 403}},
      {connection_failure(K::Answered, "connect: Lumo's server answered 503", 503), {"http_status", 503}},
      {connection_failure(K::NoAnswer, "connect: no answer in 8 s"), {"connect_timeout", std::nullopt}},
      {connection_failure(K::BadToken, "connect: bad token"), {"token_bad", std::nullopt}},
      {connection_failure(K::Offline, "connect: offline: Can't reach Lumo's server (x)."),
       {"connect_failed", std::nullopt}},
      // The kind decides, not the words: a socket's failure that speaks of an answer is no status.
      {connection_failure(K::Connect, "connect: the proxy answered 407"), {"connect_failed", std::nullopt}},
      {connection_failure(K::Send, "send setup: broken pipe"), {"send_failed", std::nullopt}},
      {connection_failure(K::NoReply, "no reply in 30 s — reconnecting"), {"watchdog", std::nullopt}},
      {classify_close_frame(4503, "x").failure.value(), {"google_unavailable", std::nullopt}},
      {classify_close_frame(1011, "Internal Server Error").failure.value(), {"close_1011", std::nullopt}},
      {connection_failure(K::Closed, "closed: abc"), {"other", std::nullopt}},
      {connection_failure(K::Read, "read: End of file"), {"read_error", std::nullopt}},
  };
  // The message is printed on a mismatch, since it tells the rows apart.
  for (const Case& c : cases) EXPECT_EQ(voice_failure_kind(c.failure), c.expected) << c.failure.message;
}

// A slug is a short form of the server's close reason: lower case, with underscores between the
// words.
TEST(VoiceAddressTest, CloseReasonSlugs) {
  // value() throws if the code is classified as a clean end or a refusal, so pass just codes that
  // give a failure.
  auto slug = [](std::uint16_t code, std::string_view reason) {
    return close_reason_slug(classify_close_frame(code, reason).failure.value());
  };
  EXPECT_EQ(slug(1011, "Internal SERVER error"), "internal_server_error");
  // The hyphen parts words as a space does, which makes six words here, and the first four are
  // kept.
  EXPECT_EQ(slug(1011, "a-b c d e f"), "a_b_c_d");
  EXPECT_EQ(slug(1006, ""), std::nullopt);
  // A reason without letters or digits leaves nothing to build from, so it counts as no reason,
  // like the empty one above.
  EXPECT_EQ(slug(1006, "!!"), std::nullopt);
  // Sixty letters are cut to forty, which bounds the length even when the reason is one long word.
  EXPECT_EQ(slug(1, std::string(60, 'a'))->size(), 40u);
  // Code and reason are both given, but the kind is Read and not Closed, so there is no slug.
  EXPECT_EQ(close_reason_slug(connection_failure(K::Read, "closed: 1011 x y", 1011, "x y")), std::nullopt);
}

// The text for the user depends on the kind of failure and shows neither the status nor the close
// code.
TEST(VoiceAddressTest, StatusTexts) {
  EXPECT_EQ(voice_status_text(connection_failure(K::Blocked, "connect: blocked: 403", 403)),
            "Voice can't reach Lumo — retrying…");
  EXPECT_EQ(voice_status_text(connection_failure(K::NoReply, "no reply in 30 s — reconnecting")),
            "Voice didn't answer — reconnecting…");
  EXPECT_EQ(voice_status_text(classify_close_frame(4503, "").failure.value()),
            "Voice is unavailable right now — retrying…");
  EXPECT_EQ(voice_status_text(classify_close_frame(1011, "").failure.value()), "Voice dropped — reconnecting…");
}

TEST(VoiceAddressTest, CloseFrames) {
  using C = CloseOutcome::Kind;
  // Builds the expected outcome for an error: the text field stays empty, because the words are in
  // the failure.
  auto error = [](ConnectionFailureKind kind, std::string text, std::uint16_t code, std::string reason = {}) {
    return CloseOutcome{C::Error, "", connection_failure(kind, std::move(text), code, std::move(reason))};
  };
  EXPECT_EQ(classify_close_frame(1000, ""), (CloseOutcome{C::Clean, "", {}}));
  // The reason plays no part for this code: the end is clean and the word is dropped.
  EXPECT_EQ(classify_close_frame(1001, "bye"), (CloseOutcome{C::Clean, "", {}}));
  // Code 1008 is a clean end when its reason speaks of GoAway; with another reason, as in the next
  // check, it is a failure.
  EXPECT_EQ(classify_close_frame(1008, "server GoAway"), (CloseOutcome{C::Clean, "", {}}));
  EXPECT_EQ(classify_close_frame(1008, "policy"), error(K::Closed, "closed: 1008 policy", 1008, "policy"));
  // A refusal hands on the server's text exactly, with its outer spaces.
  EXPECT_EQ(classify_close_frame(4400, " bad setup "), (CloseOutcome{C::Refusal, " bad setup ", {}}));
  // The server's reason is replaced by a fixed text and is not kept in the failure.
  EXPECT_EQ(classify_close_frame(4503, "x"), error(K::Unavailable, "Voice is unavailable right now", 4503));
  // An empty reason adds no trailing space to the message.
  EXPECT_EQ(classify_close_frame(1006, ""), error(K::Closed, "closed: 1006", 1006));
}

TEST(VoiceAddressTest, NetworkBlockWords) {
  // The server value is lower-cased and cut before the slash and version. The header's name is
  // matched in any case, as the capital S further down shows.
  NetworkBlockInfo zscaler = network_block_words(403, {{"server", "Zscaler/6.2"}}, "");
  EXPECT_EQ(zscaler.server, "zscaler");
  EXPECT_EQ(zscaler.gateway, "zscaler");
  EXPECT_FALSE(zscaler.ours);
  NetworkBlockInfo palo = network_block_words(403, {{"Server", "Palo Alto Networks"}}, "");
  // Spaces become underscores in the server value, while the gateway has a short name of its own.
  EXPECT_EQ(palo.server, "palo_alto_networks");
  EXPECT_EQ(palo.gateway, "paloalto");
  // The mark of Lumo's own server is found whatever the case of its name, and spaces around its
  // value are ignored.
  EXPECT_TRUE(network_block_words(403, {{"X-LUMO", " 1 "}}, "").ours);
  // The body is searched for a plain substring, not for a whole word.
  EXPECT_EQ(network_block_words(403, {}, "please reset").gateway, "eset");
  // Just the start of the body is searched: a name that begins after 8192 bytes is not found.
  EXPECT_EQ(network_block_words(403, {}, std::string(8192, ' ') + "zscaler").gateway, std::nullopt);
  EXPECT_EQ(network_block_words(403, {}, "").server, std::nullopt);
}

}  // namespace
}  // namespace lumo::voice::live
