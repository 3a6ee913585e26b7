// A test suite on a private PulseAudio: one server for the whole suite (started before its first
// test, stopped after its last) and a fresh connection to its device layer for every test. A server
// that does not start fails every test of the suite with the reason.
#pragma once

#include "SoundServer.h"
#include "platform/AudioDevices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lumo::testing {

class SoundServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = SoundServer::start();
    if (!started) {
      s_failure = started.error().message();
      return;
    }
    s_server = std::move(*started);
  }
  static void TearDownTestSuite() { s_server.reset(); }

  void SetUp() override {
    ASSERT_TRUE(s_server) << s_failure;
    auto connected = platform::connect_sound_server();
    ASSERT_TRUE(connected) << connected.error().message();
    m_audio = std::move(*connected);
  }

  static SoundServer& server() { return *s_server; }

  static inline std::unique_ptr<SoundServer> s_server;
  static inline std::string s_failure;
  std::shared_ptr<platform::AudioSystem> m_audio;
};

}  // namespace lumo::testing
