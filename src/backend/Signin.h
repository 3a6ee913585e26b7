// Signing in to Lumo in the web browser: the page of Lumo's server opens with a one-time state,
// a PKCE challenge (S256) and the port of a listener on 127.0.0.1; the page sends the browser
// back there with a code, which is exchanged for the tokens. While it waits, the sign-in also asks
// the server every 3 seconds whether it finished elsewhere. How it ends goes to the windows
// ("lumo://signin", "lumo://account-changed") and to analytics. One sign-in waits at a time.
#pragma once

#include "base/Result.h"
#include "base/Thread.h"
#include "platform/ShellServices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class LoopbackConnection;
class LoopbackListener;
}  // namespace lumo::platform

namespace lumo::backend {

class AnalyticsQueue;
class Backend;

inline constexpr std::string_view kSigninEvent = "lumo://signin";
inline constexpr std::string_view kNoSigninInProgress = "No sign-in in progress.";

// Where the sign-in pages are: LUMO_SIGNIN_BASE when it is set, valid UTF-8 and not empty, else
// the built-in base (LUMO_SIGNIN_BASE_BUILTIN of the build); every trailing "/" removed.
std::string signin_base_url();

// Opens an "https://" address (as written, lower case) in the browser through the desktop's
// opener; anything else fails with "not an https URL" and opens nothing.
Result<void> open_https_in_browser(const platform::DesktopPlaces& places, base::Logger& log, std::string_view address);

struct SigninOptions {
  // The opener of the browser.
  platform::DesktopPlaces places = platform::DesktopPlaces::of_current_user();
  // The listener's port; 0 lets the system pick a free one.
  std::uint16_t listen_port = 0;
};

class Signin {
 public:
  // `backend` is none when the client of Lumo's server could not start: a sign-in then fails at
  // once. `clock` times the wait (its 10 minutes, the polls, the pauses between accepts). All of
  // them must outlive this object, whose end stops the wait under way.
  Signin(Backend* backend, AnalyticsQueue& analytics, base::Clock& clock, base::Logger& log,
         SigninOptions options = {});
  Signin(const Signin&) = delete;
  Signin& operator=(const Signin&) = delete;
  ~Signin();

  // Ends any sign-in under way, listens, opens the browser at the sign-in page, tells the windows
  // "waiting" (with the page's address, and why the browser didn't open when it didn't: "Can't
  // open the browser: ...") and starts the wait on a thread of its own. The page's address, or
  // why it could not start ("Can't listen for the browser: ...", "not an https URL").
  Result<std::string> start_browser_signin();
  // Ends the wait under way (it tells the windows "cancelled"); nothing when none waits.
  void signin_cancel();
  // The address of the sign-in under way.
  std::optional<std::string> signin_url() const;
  // Opens the page of the sign-in under way again; "No sign-in in progress." without one.
  Result<void> reopen_signin();
  // Ends the wait under way and waits for its thread: at quit, before the server's client goes.
  void stop();

 private:
  struct Attempt;
  void browser_signin_wait(Attempt& attempt);
  // How the sign-in ended ("done", "error", "cancelled"): to analytics and the windows.
  void report_signin_outcome(std::string_view state, std::string_view message, std::optional<std::string_view> via);
  void report_signin_waiting(std::string_view address, std::string_view unopened);
  void clear_url_if(std::string_view address);

  Backend* m_backend;
  AnalyticsQueue& m_analytics;
  base::Clock& m_clock;
  base::Logger& m_log;
  SigninOptions m_options;
  mutable std::mutex m_url_mutex;
  std::optional<std::string> m_url;
  std::mutex m_cancel_mutex;
  std::shared_ptr<std::atomic<bool>> m_cancel;
  base::WorkerThreads m_waits;
};

}  // namespace lumo::backend
