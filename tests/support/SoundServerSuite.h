// A test suite on a private PulseAudio: one server for the whole suite (started before its first
// test, stopped after its last). A server that does not start fails every test of the suite with
// the reason. SoundServerSuite adds a fresh connection to its device layer for every test.
#pragma once

#include "SoundServer.h"
#include "platform/AudioDevices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lumo::testing {

class SharedSoundServerSuite : public ::testing::Test {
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

  void SetUp() override { ASSERT_TRUE(s_server) << s_failure; }

  static SoundServer& server() { return *s_server; }

  static inline std::unique_ptr<SoundServer> s_server;
  static inline std::string s_failure;
};

class SoundServerSuite : public SharedSoundServerSuite {
 protected:
  void SetUp() override {
    SharedSoundServerSuite::SetUp();
    if (HasFatalFailure()) return;
    auto connected = platform::connect_sound_server();
    ASSERT_TRUE(connected) << connected.error().message();
    m_audio = std::move(*connected);
  }

  std::shared_ptr<platform::AudioSystem> m_audio;
};

}  // namespace lumo::testing
