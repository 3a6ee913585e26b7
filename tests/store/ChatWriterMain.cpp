// Usage: lumo_chat_writer <home> <project folder> <chat id> <mode> <count>
// A second process for the store's cross-process tests. Modes: "messages" counts <count>
// messages on the chat; "transcript" appends <count> user entries of 100 KB each, every one
// holding a single repeated letter, so that a torn or mixed line shows.
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "store/ChatSetters.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <home> <project> <sid> <mode> <count>\n", argv[0]);
    return 2;
  }
  lumo::platform::DataFolder data{std::filesystem::path(argv[1]), lumo::base::Clock::system(),
                                  lumo::base::Logger::standard()};
  const std::string folder = argv[2];
  const std::string sid = argv[3];
  const std::string mode = argv[4];
  const int count = std::atoi(argv[5]);
  for (int i = 0; i < count; ++i) {
    if (mode == "messages") {
      lumo::store::note_session_message(data, folder, sid, std::nullopt);
    } else if (mode == "transcript") {
      const char letter = static_cast<char>('a' + i % 26);
      nlohmann::ordered_json entry = {{"kind", "user"}, {"text", std::string(100'000, letter)}};
      if (!lumo::store::append_transcript_entry(data, folder, sid, entry)) return 1;
    } else {
      return 2;
    }
  }
  return 0;
}
