// A temp HOME with one project folder, "shop", and chats stored in it with a title (and the
// agent's spoken headline and when it came), for the tests of the voice's labels and notes.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumo::voice::routing {

class ShopChats : public ::testing::Test {
 protected:
  ShopChats() { std::filesystem::create_directories(shop); }

  records::Session chat(std::string title, std::optional<std::string> say = std::nullopt,
                        std::optional<std::uint64_t> say_at = std::nullopt) {
    records::Session made = store::create_session(data, shop.string(), "claude");
    made.title = std::move(title);
    made.say = std::move(say);
    made.say_at = say_at;
    store::save_session(data, shop.string(), made);
    return made;
  }

  lumo::testing::TempDir home;
  std::filesystem::path shop = home / "work" / "shop";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

}  // namespace lumo::voice::routing
