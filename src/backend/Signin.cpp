/*
 * Starts, replaces and ends the browser sign-in around a wait that runs on its own thread. A start
 * prepares an attempt, publishes its cancel flag and address, opens the browser, tells the windows
 * and hands the attempt to the thread. Cancelling only sets the flag; whichever side tells the end
 * first marks the attempt as told, so its outcome goes out once. The flag, the address and the
 * told state have a mutex each, and another one makes starts run one after the other.
 */
#include "backend/Signin.h"

#include "backend/AccessToken.h"
#include "backend/AnalyticsQueue.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "backend/detail/SigninAttempt.h"
#include "base/Base64.h"
#include "base/Clock.h"
#include "base/Digest.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Environment.h"
#include "platform/LoopbackListener.h"
#include "platform/SecureRandom.h"
#include "platform/Settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#ifndef LUMO_SIGNIN_BASE_BUILTIN
#error "the build sets LUMO_SIGNIN_BASE_BUILTIN"
#endif

namespace lumo::backend {

namespace {

// RFC 4648's URL-safe alphabet without padding.
std::string url_safe_base64(std::string_view bytes) {
  // 32 bytes encode to 44 characters, the last of them "="; without it 43 remain. "+" and "/" are
  // replaced because the values are put into the address without escaping.
  std::string text = base::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// 32 bytes of the system's generator, as URL-safe text (43 characters).
Result<std::string> one_time_value() {
  std::array<std::byte, 32> bytes{};
  // A failure of the generator returns here, before the zeroed array could be encoded as a value.
  TRY(platform::fill_secure_random(std::span<std::byte>(bytes)));
  return url_safe_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Hashes the verifier's text, not the 32 bytes behind it, as PKCE's S256 method demands. The
// address carries only this challenge; the verifier stays in the attempt.
std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest = base::sha256(verifier);
  return url_safe_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

std::string signin_base_url() {
  std::optional<std::string> value = platform::env_value("LUMO_SIGNIN_BASE");
  std::string base = value && !value->empty() && base::is_valid_utf8(*value) ? *value : LUMO_SIGNIN_BASE_BUILTIN;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<void> open_https_in_browser(const platform::DesktopPlaces& places, base::Logger& log, std::string_view address) {
  if (address.size() <= 7 || !address.starts_with("https://")) return Error("not an https URL");
  // The opener's exit is timed in real time whatever times the sign-in: it is a real program.
  // No thread counts as the window thread here, so the opener's failure is waited for.
  platform::ShellServices desktop(places, std::thread::id(), base::Clock::system(), log);
  if (auto opened = desktop.open_with_shell(address); !opened)
    return opened.error().with_context("Can't open the browser");
  return {};
}

Signin::Signin(Backend* backend, AnalyticsQueue& analytics, base::Clock& clock, base::Logger& log,
               SigninOptions options)
    : m_backend(backend), m_analytics(analytics), m_clock(clock), m_log(log), m_options(std::move(options)) {}

Signin::~Signin() { stop(); }

// The cancel must come before the join, which would otherwise last until the wait ended by itself.
// The destructor relies on this too, as the thread uses this object.
void Signin::stop() {
  signin_cancel();
  m_waits.join_all();
}

void Signin::signin_cancel() {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard guard(m_cancel_mutex);
    // Taking the flag out makes a second cancel do nothing, and the shared pointer keeps it valid
    // even when the attempt is already gone.
    flag = std::exchange(m_cancel, nullptr);
  }
  if (flag) flag->store(true);
}

std::optional<std::string> Signin::signin_url() const {
  std::lock_guard guard(m_url_mutex);
  return m_url;
}

void Signin::clear_url_if(std::string_view address) {
  std::lock_guard guard(m_url_mutex);
  // An attempt that ends late must not wipe the address of the one that replaced it; the one-time
  // state makes their addresses differ.
  if (m_url == address) m_url.reset();
}

Result<void> Signin::reopen_signin() {
  // Works on a copy, so the mutex is not held while the opener runs.
  std::optional<std::string> address = signin_url();
  if (!address) return Error(std::string(kNoSigninInProgress));
  return open_https_in_browser(m_options.places, m_log, *address);
}

Result<std::string> Signin::start_browser_signin() {
  std::lock_guard starting(m_start_mutex);
  // Runs before the checks below, so a start that then fails has still ended the earlier sign-in.
  signin_cancel();
  // The sign-in this one replaces (or one cancelled a moment ago) ends for the windows now, not
  // when its wait next looks at its flag: told later, its "cancelled" would follow this one's
  // "waiting" and end the new sign-in on the pages.
  {
    std::lock_guard guard(m_told_mutex);
    if (std::shared_ptr<Attempt> replaced = std::exchange(m_live, nullptr); replaced && !replaced->told) {
      replaced->told = true;
      report_signin_outcome("cancelled", "", std::nullopt);
    }
  }
  if (!m_backend) return Error("Can't sign in: the credential vault of this run could not be opened.");
  if (!signin_base_url().starts_with("https://")) return Error("not an https URL");
  auto opened = platform::LoopbackListener::open(m_options.listen_port);
  if (!opened) return opened.error().with_context("Can't listen for the browser");
  auto attempt = std::make_shared<Attempt>(Attempt{.listener = std::move(*opened)});
  // Asked of the listener rather than the options: with a listen_port of 0 the system has picked
  // the number.
  const std::uint16_t port = TRY(attempt->listener.port());
  TRY(attempt->listener.set_nonblocking());
  attempt->state = TRY(one_time_value());
  attempt->verifier = TRY(one_time_value());
  const std::string challenge = pkce_challenge(attempt->verifier);
  attempt->address = fmt::format("{}/signin?port={}&state={}&challenge={}", signin_base_url(), port, attempt->state,
                                 challenge);
  attempt->cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // Published before the browser opens, so that a cancel during the opening reaches this
    // attempt.
    std::lock_guard guard(m_cancel_mutex);
    m_cancel = attempt->cancel;
  }
  {
    std::lock_guard guard(m_url_mutex);
    m_url = attempt->address;
  }
  // A browser that doesn't open leaves the wait on: the user can open the address by hand, and
  // the "waiting" event says why it isn't open yet, so that the windows show the address.
  std::string unopened;
  if (auto opened = open_https_in_browser(m_options.places, m_log, attempt->address); !opened) {
    unopened = opened.error().message();
    m_log.line(fmt::format("[lumo] sign-in: {}", unopened));
  }
  {
    // "waiting" is told before the thread starts, so no end of this attempt found by the wait can
    // come ahead of it.
    std::lock_guard guard(m_told_mutex);
    m_live = attempt;
    report_signin_waiting(attempt->address, unopened);
  }
  // The thread's own pointer keeps the attempt alive after a newer sign-in takes its place in
  // m_live.
  if (!m_waits.start("lumo-signin", [this, attempt] { browser_signin_wait(*attempt); }, m_log)) {
    // Without a thread nobody would answer the page, so reopen_signin must not find its address.
    clear_url_if(attempt->address);
    const std::string_view no_thread = "Can't wait for the browser: the system would not start a thread.";
    tell_end(*attempt, "error", no_thread, std::nullopt);
    return Error(std::string(no_thread));
  }
  return attempt->address;
}

bool Signin::tell_end(Attempt& attempt, std::string_view state, std::string_view message,
                      std::optional<std::string_view> via) {
  // Held through the report, so events go out in the order of the state changes. The mutex isn't
  // recursive: nothing called from the report may come back here on the same thread.
  std::lock_guard guard(m_told_mutex);
  // For example, a replaced attempt was already told "cancelled" by the new start, so its own
  // later end is dropped and false returned.
  if (attempt.told) return false;
  attempt.told = true;
  if (m_live.get() == &attempt) m_live.reset();
  report_signin_outcome(state, message, via);
  return true;
}

void Signin::report_signin_waiting(std::string_view address, std::string_view unopened) {
  if (m_backend)
    m_backend->app().emit(kSigninEvent,
                          base::compact_json({{"state", "waiting"}, {"message", unopened}, {"address", address}}));
}

void Signin::report_signin_outcome(std::string_view state, std::string_view message,
                                   std::optional<std::string_view> via) {
  std::string provider;
  // The provider comes from the stored settings, so the account must be saved before "done" is
  // told; for other outcomes it stays an empty text.
  if (state == "done" && m_backend) {
    const platform::Settings settings = platform::read_settings(m_backend->data());
    if (const std::string* given = base::string_member(settings.lumo_account.get(), "provider")) provider = *given;
  }
  nlohmann::ordered_json props = {{"outcome", state}, {"provider", provider}};
  // A missing `via` is recorded as null, so the event has the same members for each outcome.
  props["via"] = via ? nlohmann::ordered_json(std::string(*via)) : nlohmann::ordered_json();
  m_analytics.track_event("signin", props);
  if (m_backend)
    m_backend->app().emit(kSigninEvent, base::compact_json({{"state", state}, {"message", message}}));
}

}  // namespace lumo::backend
