// A temporary home with a chat's folders, and a voice context over test-owned audio handles, for
// the live voice's message and history tests.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatFolders.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/VoiceContext.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>

namespace lumo::testing {

struct LiveVoiceHome {
  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  voice::audio::ReplyAudio replies;
  voice::live::VoiceActivityFlags flags;
  voice::live::MicRoute route{flags, [](voice::audio::TurnStats, std::string_view, std::uint8_t) {}};

  // A project folder of its own (the data folder keys its chats by it).
  std::string project() const {
    std::filesystem::create_directories(home.path() / "project");
    return (home.path() / "project").string();
  }
  // The chat's folder, made.
  std::filesystem::path chat_folder(std::string_view sid) const {
    auto folder = store::session_dir(data, project(), sid);
    if (!folder) throw std::runtime_error("the chat's folder couldn't be made");
    return *folder;
  }

  voice::live::VoiceContext context(std::optional<std::string> sid) {
    const std::string key = sid ? *sid : std::string(voice::live::kRouterKey);
    return voice::live::VoiceContext{
        key, project(), "Puck", std::move(sid),
        std::make_shared<voice::live::VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                  std::make_shared<std::atomic<bool>>(false))};
  }
};

}  // namespace lumo::testing
