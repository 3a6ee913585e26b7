// A live voice's records and application for tests that start voices but look at neither: nothing
// is written down, the sign-in is fixed and the active chat comes from the test.
#pragma once

#include "voice/VoiceStart.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lumo::testing {

class QuietVoiceHost final : public voice::live::VoiceRecords, public voice::live::VoiceHost {
 public:
  explicit QuietVoiceHost(bool signed_in, std::function<std::optional<std::string>()> active_chat = {})
      : m_signed_in(signed_in), m_active_chat(std::move(active_chat)) {}

  void report_voice_conn(const nlohmann::ordered_json&) override {}
  void note_sent_client_text(const voice::live::VoiceContext&, const voice::live::VoiceOutbound&) override {}
  bool signed_in() override { return m_signed_in; }
  void refresh_account() override {}
  std::optional<std::string> active_chat_id() override { return m_active_chat ? m_active_chat() : std::nullopt; }

 private:
  bool m_signed_in;
  std::function<std::optional<std::string>()> m_active_chat;
};

}  // namespace lumo::testing
