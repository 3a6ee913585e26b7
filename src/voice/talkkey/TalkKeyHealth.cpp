/*
 * Compares the hooks' counters with what the system reports about input and the front window,
 * about every 2 s, and writes what it finds to the log without touching the key's state. Its
 * baselines are locals, so a thread of a new generation starts afresh. It ends when the running
 * state becomes 0 or the log generation is no longer its own. The same counters, read as one set,
 * feed the periodic statistics text.
 */
#include "voice/talkkey/TalkKeyHealth.h"

#include "base/Clock.h"
#include "base/Log.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

namespace lumo::voice::talkkey {

namespace {

using namespace std::chrono_literals;

constexpr auto kPass = 2s;
constexpr auto kSilentCheck = 30s;
constexpr auto kWarningGap = 300s;
constexpr auto kInjectedGap = 60s;
constexpr auto kFirstStatistics = 30s;
constexpr auto kStatisticsGap = 300s;

}  // namespace

std::string hooks_alive_text(const TalkKeyCounts& c) {
  std::string text = fmt::format(
      "hooks alive: {} key and {} mouse events since armed; other keys' events {} counted, {} ignored as injected (not "
      "named); the talk key's keys pressed {} times without making a talk-key press (alone or in a shortcut), {} times "
      "injected by another program (ignored); {} events dropped",
      c.key_events, c.mouse_events, c.other_key_events, c.injected_other_keys, c.talk_keys_without_press,
      c.injected_talk_keys, c.dropped_events);
  // The window part appears only when such presses exist: a count of 1 gives "1 press ... pass
  // it", 3 gives "3 presses ... pass them".
  if (c.window_presses != 0) {
    const bool one = c.window_presses == 1;
    text += fmt::format("; {} press{} taken from Lumo's own window (Windows didn't pass {} to the hook)", c.window_presses,
                        one ? "" : "es", one ? "it" : "them");
  }
  return text;
}

void talk_key_health_thread(const HealthLinks& links, std::uint64_t gen) {
  base::Clock& clock = links.clock;
  const auto line = [&](std::string_view text) { links.log.line(fmt::format("[talk-key] {}", text)); };
  const auto retired = [&] { return links.log_gen.load() != gen; };
  // Passed to the nap so that it can end early; a retired thread has to return even while the key
  // is running again for a newer generation.
  const auto over = [&] { return retired() || links.running.load() == 0; };
  const auto hook_calls = [&] { return links.counters.key_events.load() + links.counters.mouse_events.load(); };

  const base::MonoTime start = clock.mono_now();
  base::MonoTime last_check = start;
  std::optional<std::uint64_t> tick = links.input.last_input_tick();
  std::uint64_t calls = hook_calls();
  bool quiet = true;
  int silent = 0;
  bool front_elevated = false;
  std::optional<std::uint64_t> front_seen;
  // Starts at the current count, so injections from before this thread are not reported as new.
  std::uint64_t injected_reported = links.counters.injected_talk_keys.load();
  std::optional<base::MonoTime> injected_line_at;
  std::optional<base::MonoTime> warning_at;
  base::MonoTime statistics_due = start + kFirstStatistics;
  std::optional<TalkKeyCounts> statistics_seen;

  if (!links.naps.nap(kPass, over) || retired()) return;
  while (links.running.load() != 0) {
    const base::MonoTime now = clock.mono_now();

    const std::uint64_t front = links.input.foreground_window();
    // The elevation query runs only when the front window changes. The empty front_seen makes the
    // first pass count as a change.
    if (front_seen != front) {
      front_seen = front;
      const bool elevated = links.self_elevated ? false : links.input.front_window_elevated();
      if (elevated != front_elevated) {
        front_elevated = elevated;
        line(elevated ? "the window in front runs as administrator: keys pressed there don't reach Lumo's hook (the "
                        "talk key can't work there)"
                      : "the window in front isn't an administrator window: the talk key hears keys again");
      }
    }
    // One pass with an elevated window in front or another input desktop spoils the whole 30 s
    // span, because the hooks may rightly hear nothing then.
    quiet = front_elevated ? false : quiet && links.input.input_desktop_is_default();

    const std::uint64_t injected = links.counters.injected_talk_keys.load();
    if (injected > injected_reported && (!injected_line_at || now - *injected_line_at >= kInjectedGap)) {
      const std::uint64_t n = injected - injected_reported;
      links.log.line(fmt::format("[talk-key] ignored: another program injected the talk key (remote desktop, a macro or "
                                 "remapping tool) — {} time{} since the last such line",
                                 n, n == 1 ? "" : "s"));
      injected_reported = injected;
      injected_line_at = now;
    }

    if (now - last_check >= kSilentCheck) {
      const std::optional<std::uint64_t> new_tick = links.input.last_input_tick();
      const std::uint64_t new_calls = hook_calls();
      // The system's last input moved, yet neither hook was called. Two empty ticks compare equal,
      // so an unavailable tick never counts as input.
      if (new_tick != tick && quiet && new_calls == calls) {
        silent += 1;
        // Two silent spans in a row are needed, about 60 s. Within 300 s of a warning the count
        // keeps growing, so the next one comes at the first silent check after the gap.
        if (silent >= 2 && (!warning_at || now - *warning_at >= kWarningGap)) {
          links.log.line(
              "[talk-key] Windows may have stopped calling Lumo's keyboard hook: turn Talk key off and on (for a minute "
              "the PC had keyboard or mouse input and Lumo's hooks saw none)");
          warning_at = now;
          silent = 0;
        }
      } else {
        silent = 0;
      }
      tick = new_tick;
      calls = new_calls;
      last_check = now;
      quiet = true;
    }

    if (now >= statistics_due) {
      const TalkKeyCounts counts = links.counters.read();
      // An idle period repeats no line: the text is written only if some count differs from the
      // last reading.
      if (!statistics_seen || counts != *statistics_seen) line(hooks_alive_text(counts));
      statistics_seen = counts;
      statistics_due = now + kStatisticsGap;
    }

    if (!links.naps.nap(kPass, over) || retired()) return;
  }
}

}  // namespace lumo::voice::talkkey
