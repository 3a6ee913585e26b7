// The notch bar's shade: the rectangle its page says the bar rests in, the band of screen pixels
// just outside it, and whether that band is light or dark, told to the page ("notch://shade")
// with hysteresis so that the answer does not flicker. Sampled on the "notch-shade" thread.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "records/WindowPlacement.h"
#include "surfaces/NotchState.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumo::platform {
class ScreenAreaReader;
}

namespace lumo::surfaces {

class NotchShared;
class ThreadWake;
class WatchValues;

enum class ShadeTone : std::uint8_t { Dark, Light };

// "dark" or "light".
constexpr std::string_view shade_tone_text(ShadeTone tone) {
  return tone == ShadeTone::Light ? "light" : "dark";
}

// The shade record: where the bar rests (logical pixels from the notch window's top-left corner),
// with the time and generation of its last change and the flag that forces the next announcement.
// `rest` has its own lock, held only to copy in or out; the others are atomics.
class NotchShade {
 public:
  explicit NotchShade(NotchClock& clock) : m_clock(clock) {}
  NotchShade(const NotchShade&) = delete;
  NotchShade& operator=(const NotchShade&) = delete;

  // Stores `rest`; a change (absent to present or back, or any number different, NaN always
  // differing) bumps the generation and stamps the change time. A present `rest` sets force.
  void set_rest(const std::optional<NotchArea>& rest);
  std::optional<NotchArea> rest() const;

  // The notch clock's stamp at the last change of `rest` (0: never).
  std::uint64_t change_time() const { return m_change_time.load(); }
  std::uint64_t generation() const { return m_generation.load(); }
  // Reads and clears the force flag.
  bool take_force() { return m_force.exchange(false); }

  NotchClock& clock() const { return m_clock; }

 private:
  NotchClock& m_clock;
  mutable std::mutex m_mutex;
  std::optional<NotchArea> m_rest;
  std::atomic<std::uint64_t> m_change_time{0};
  std::atomic<std::uint64_t> m_generation{0};
  std::atomic<bool> m_force{false};
};

// The body of the front-end command notch_win_shade: stores `rest` and wakes the sampler.
void notch_win_shade(NotchShade& shade, const ThreadWake& wake, const std::optional<NotchArea>& rest);

// The screen rectangle to read (physical pixels, clipped to the monitor) and the bar's own
// rectangle inside it, left out of the mean (not clipped).
struct ShadeRegion {
  records::R capture;
  records::R inner;
  bool operator==(const ShadeRegion&) const = default;
};

// The band 2 to 6 logical pixels around `rest`, for a notch window at (`origin_x`, `origin_y`)
// with `scale` (1.0 unless positive) on a monitor whose full rectangle is `monitor`; none for an
// empty `rest` or a band wholly off the monitor.
std::optional<ShadeRegion> shade_sample_region(const NotchArea& rest, std::int32_t origin_x, std::int32_t origin_y,
                                               double scale, const records::R& monitor);

// The mean BT.709 luma (0..1) of the pixels of `capture` outside `inner`; `pixels` holds rows
// top to bottom of 4 bytes each (blue, green, red, unused). `counted` is false when no pixel lay
// outside `inner` within the buffer.
struct ShadeMean {
  bool counted = false;
  double luma = 0;
};
ShadeMean notch_shade_tone(const std::uint8_t* pixels, std::size_t length, const records::R& capture,
                           const records::R& inner);

// The tone after a sample of mean `luma`: dark turns light below 0.38, light turns dark above
// 0.62; between them it stays.
ShadeTone next_shade_tone(ShadeTone current, double luma);

// The screen the sampler reads and the window it tells.
class ShadeScreen {
 public:
  virtual ~ShadeScreen() = default;
  // Opens the reader of screen areas on the sampling thread (each thread has its own display
  // connection); none when there is no screen to read.
  virtual std::unique_ptr<platform::ScreenAreaReader> open_screen() = 0;
  // Sends "notch://shade" with {"tone": ...} to the window labelled "main".
  virtual void announce(ShadeTone tone) = 0;
};

// What the sampler reaches. All of it outlives the sampler.
struct ShadeParts {
  NotchShade& shade;
  NotchState& state;
  WatchValues& watch;
  NotchShared& shared;
  base::Clock& clock;
  base::Logger& log;
  ShadeScreen& screen;
};

// The worker of the "notch-shade" thread: parks until the bar rests somewhere, samples at most
// every 500 ms once the rectangle has been still for 320 ms, never while the bar is hidden for a
// full-screen window or another desktop has the input, and announces the tone when it changes
// (or when a new rectangle forces it).
class NotchShadeSampler {
 public:
  explicit NotchShadeSampler(ShadeParts parts);
  NotchShadeSampler(const NotchShadeSampler&) = delete;
  NotchShadeSampler& operator=(const NotchShadeSampler&) = delete;

  // Ends the loop of notch_shade_thread at the application's end (the worker has no other end).
  void stop();
  // The last tone sent (dark before the first).
  ShadeTone tone() const { return m_tone.load(); }

  // One pass of the loop over `screen` (none: nothing to read): reads the rectangle and the
  // placement, samples when everything allows it and announces the tone; answers how long to
  // park before the next pass (none: until woken).
  std::optional<base::Millis> pass(platform::ScreenAreaReader* screen);

 private:
  friend void notch_shade_thread(NotchShadeSampler& sampler);
  void run();
  void park(std::optional<base::Millis> wait);
  void wake();

  ShadeParts m_parts;
  std::atomic<ShadeTone> m_tone{ShadeTone::Dark};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_woken = false;
  bool m_stopping = false;
};

// Body of the "notch-shade" thread, started once by the notch's start: records the sampler's wake
// in the shared values (for notch_win_shade) and runs until stop().
void notch_shade_thread(NotchShadeSampler& sampler);

}  // namespace lumo::surfaces
