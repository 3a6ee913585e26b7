// The one voice for all chats opening on a relay on loopback through the program's neighbours: its
// history begins with the start-of-day note, which names the stored chat, the user's last talk
// from the voice log and the chat the user stopped since.
#include "LiveRig.h"
#include "LoopbackRelay.h"
#include "RelayVoiceRun.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {
namespace start_of_day {

using namespace loopback;
using Json = nlohmann::ordered_json;

// Everything the note reports is planted on disk before the voice opens: the chat with its
// transcript, and one day of the voice log. The note is then read from the frames that the relay
// received.
TEST(StartOfDayRelayTest, TheVoiceForAllChatsOpensWithItsStartOfDayNote) {
  LiveRig rig;
  rig.write_config(Json{{"voice_mega", true}, {"recent_projects", Json::array({Json{{"folder", rig.project}}})}});
  // The title is set after creation, so the session is saved again for the note to find "Checkout"
  // on disk.
  records::Session chat = store::create_session(rig.data, rig.project, "claude");
  chat.title = "Checkout";
  store::save_session(rig.data, rig.project, chat);
  const std::optional<std::filesystem::path> dir = store::session_dir(rig.data, rig.project, chat.id);
  ASSERT_TRUE(dir);
  // 2026-12-15 09:05 UTC the user asked; the agent was stopped two minutes later.
  const std::uint64_t asked = 1797325500000;
  lumo::testing::write_text(*dir / "transcript.jsonl",
                            Json{{"kind", "user"}, {"ts", asked}, {"text", "fix the cart"}}.dump() + "\n" +
                                Json{{"kind", "stopped"}, {"ts", asked + 120000}}.dump() + "\n");
  std::filesystem::create_directories(rig.home / ".lumo" / "voice");
  // Carries the same time as the transcript's line but a different text, "please" added, so the
  // two sources can be told apart in the note. The file is named for the day of its timestamp.
  lumo::testing::write_text(rig.home / ".lumo" / "voice" / "2026-12-15.jsonl",
                            Json{{"ts", asked}, {"role", "user"}, {"text", "fix the cart please"}}.dump() + "\n");

  // The handler needs the server's own record, which exists only once the server is built. The
  // pointer is therefore captured by reference and filled in before the run makes its first
  // connection.
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    // One port serves both kinds of request: a WebSocket upgrade becomes the live conversation,
    // and anything else gets the JSON with the tokens.
    if (websocket::is_upgrade(request)) return talk(*seen, request, socket, 2, {R"({"setupComplete":{}})"}, 1000);
    answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
  });
  seen = &server.seen();
  RelayVoiceRun run(rig, server.port());
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  VoiceContext voice = rig.context(std::string(kRouterKey), std::nullopt);
  {
    std::lock_guard lock(voice.link().outbound.lock);
    voice.link().outbound.value.reset();
  }
  ConnectionOutcome outcome = run.run(voice, "good morning");
  ASSERT_TRUE(outcome) << outcome.error().message;

  // The relay's handler writes this record too, so the frames are read under its lock.
  std::lock_guard guard(seen->lock);
  ASSERT_GE(seen->frames.size(), 2u);
  // The history is the second frame, and the note has to be its first turn, ahead of anything else
  // the model is told.
  const Json history = Json::parse(seen->frames[1]);
  const Json& first = history["clientContent"]["turns"][0];
  EXPECT_EQ(first["role"], "user");
  const std::string note = first["parts"][0]["text"].get<std::string>();
  EXPECT_TRUE(note.starts_with("(Lumo, start of the day — for your awareness, don't read it out. The user last "
                               "talked to you on 2026-12-15 09:05 UTC."))
      << note;
  EXPECT_NE(note.find("THE CHATS (digest):\n• proj/root · agent claude"), std::string::npos) << note;
  // This wording stands only in the voice log, so the line cannot have come from the transcript.
  EXPECT_NE(note.find("[2026-12-15 09:05] user: fix the cart please"), std::string::npos) << note;
  EXPECT_NE(note.find("\"you'd stopped root earlier\""), std::string::npos) << note;
  // The stop lies 120000 ms after the question, hence 09:07. The transcript records no work
  // between the two, which gives "had not changed any files yet".
  EXPECT_NE(note.find("• root \"Checkout\" — stopped by the user 09:07 UTC; it had not changed any files yet."),
            std::string::npos)
      << note;
  // No question or review was planted, so the section still appears and says "nothing".
  EXPECT_TRUE(note.ends_with("WAITING ON THE USER (agent questions, reviews): nothing")) << note;

  run.finish();
}

}  // namespace start_of_day
}  // namespace
}  // namespace lumo::voice::live
