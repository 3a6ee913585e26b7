#include "shell/Invocation.h"

namespace lumo::shell {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (m_sink) m_sink->send_reply(m_id, false, "the command ended without an answer");
    m_sink = std::move(other.m_sink);
    m_id = other.m_id;
  }
  return *this;
}

Responder::~Responder() {
  if (m_sink) m_sink->send_reply(m_id, false, "the command ended without an answer");
}

void Responder::resolve(JsonText value) {
  if (auto sink = std::move(m_sink)) sink->send_value(m_id, std::move(value));
}

void Responder::reject(std::string_view message) {
  if (auto sink = std::move(m_sink)) sink->send_reply(m_id, false, message);
}

void Responder::reject(const base::Error& error) {
  if (error.kind() == base::ErrorKind::Other) return reject(error.message());
  if (auto sink = std::move(m_sink)) sink->send_error(m_id, error.message(), base::error_kind_name(error.kind()));
}

void Responder::answer(Result<JsonText> result) {
  if (result)
    resolve(std::move(*result));
  else
    reject(result.error());
}

}  // namespace lumo::shell
