// The analytics batches' way to Lumo's server: POST "<api base>/v1/events" with the batch as JSON,
// within 15 seconds, with the access token when the device is signed in. A 2xx answer, and a
// refusal for good (4xx other than 429), end the batch; anything else keeps it for the next send.
#pragma once

#include "backend/AnalyticsQueue.h"

#include <atomic>
#include <chrono>
#include <string>

namespace lumo::backend {

class Backend;

class BackendAnalyticsSender final : public AnalyticsSender {
 public:
  static constexpr std::chrono::seconds kTimeout{15};

  // `backend` must outlive this.
  explicit BackendAnalyticsSender(Backend& backend) : m_backend(&backend) {}
  // Keeps every batch until a client is attached (the application makes the client after the
  // recorder, which the parts before it already record to).
  BackendAnalyticsSender() = default;
  // The client the batches go through from now on; null: none (batches are kept). The client
  // must outlive the sends that use it.
  void attach(Backend* backend) { m_backend.store(backend); }
  // Waits for the answer: call it from a thread that may block (never a runtime worker).
  SendOutcome send(std::string body) override;
  bool signed_in() override;

 private:
  std::atomic<Backend*> m_backend{nullptr};
};

// Whether a batch that got `status` is done with (sent, or refused for good).
bool analytics_batch_done(int status);

}  // namespace lumo::backend
