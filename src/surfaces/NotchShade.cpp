#include "surfaces/NotchShade.h"

#include "base/Log.h"
#include "platform/ScreenCapture.h"
#include "surfaces/NotchShared.h"
#include "surfaces/WatchValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lumo::surfaces {

namespace {

// Sampling starts this long after the last change of the rectangle.
constexpr std::uint64_t kStillMillis = 320;
// The pace between samples, and the retry after anything that stops a pass.
constexpr base::Millis kPace{500};
// The largest capture side, physical pixels.
constexpr std::int32_t kMaxCaptureSide = 400;
// The band around the bar: from kInner to kOuter logical pixels.
constexpr double kOuter = 6;
constexpr double kInner = 2;
// The tone's hysteresis.
constexpr double kTurnLightBelow = 0.38;
constexpr double kTurnDarkAbove = 0.62;

}  // namespace

void NotchShade::set_rest(const std::optional<NotchArea>& rest) {
  {
    std::lock_guard lock(m_mutex);
    // The areas' own comparison: NaN never equals, so it always counts as a change.
    if (m_rest != rest) {
      m_generation.fetch_add(1);
      m_change_time.store(m_clock.now_stamp());
    }
    m_rest = rest;
  }
  if (rest) m_force.store(true);
}

std::optional<NotchArea> NotchShade::rest() const {
  std::lock_guard lock(m_mutex);
  return m_rest;
}

void notch_win_shade(NotchShade& shade, const ThreadWake& wake, const std::optional<NotchArea>& rest) {
  shade.set_rest(rest);
  wake.wake();
}

std::optional<ShadeRegion> shade_sample_region(const NotchArea& rest, std::int32_t origin_x, std::int32_t origin_y,
                                               double scale, const records::R& monitor) {
  if (!(rest.w > 0) || !(rest.h > 0)) return std::nullopt;
  const double s = scale > 0 ? scale : 1.0;
  // 64-bit sums: a window origin near the edge of the 32-bit range must not wrap.
  const std::int64_t ox = origin_x, oy = origin_y;
  std::int64_t left = ox + saturate_i32(std::floor((rest.x - kOuter) * s));
  std::int64_t top = oy + saturate_i32(std::floor((rest.y - kOuter) * s));
  std::int64_t right = ox + saturate_i32(std::ceil((rest.x + rest.w + kOuter) * s));
  std::int64_t bottom = oy + saturate_i32(std::ceil((rest.y + rest.h + kOuter) * s));
  left = std::max<std::int64_t>(left, monitor.x);
  right = std::min<std::int64_t>(right, std::int64_t{monitor.x} + monitor.w);
  top = std::max<std::int64_t>(top, monitor.y);
  bottom = std::min<std::int64_t>(bottom, std::int64_t{monitor.y} + monitor.h);
  if (left >= right || top >= bottom) return std::nullopt;

  const std::int64_t gl = saturate_i32(std::floor((rest.x - kInner) * s));
  const std::int64_t gt = saturate_i32(std::floor((rest.y - kInner) * s));
  const std::int64_t gr = saturate_i32(std::ceil((rest.x + rest.w + kInner) * s));
  const std::int64_t gb = saturate_i32(std::ceil((rest.y + rest.h + kInner) * s));
  auto narrow = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  return ShadeRegion{
      .capture = {narrow(left), narrow(top), narrow(right - left), narrow(bottom - top)},
      .inner = {narrow(ox + gl), narrow(oy + gt), narrow(gr - gl), narrow(gb - gt)},
  };
}

ShadeMean notch_shade_tone(const std::uint8_t* pixels, std::size_t length, const records::R& capture,
                           const records::R& inner) {
  double sum = 0;
  std::uint64_t count = 0;
  for (std::int64_t row = 0; row < capture.h; ++row) {
    for (std::int64_t column = 0; column < capture.w; ++column) {
      if (records::rect_contains(inner, capture.x + column, capture.y + row)) continue;
      const std::uint64_t at = (static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(capture.w) +
                                static_cast<std::uint64_t>(column)) * 4;
      if (at + 4 > length) continue;
      const double b = pixels[at], g = pixels[at + 1], r = pixels[at + 2];
      sum += 0.2126 * r + 0.7152 * g + 0.0722 * b;
      ++count;
    }
  }
  if (count == 0) return {};
  return {true, sum / static_cast<double>(count) / 255.0};
}

ShadeTone next_shade_tone(ShadeTone current, double luma) {
  if (current == ShadeTone::Light) return luma > kTurnDarkAbove ? ShadeTone::Dark : ShadeTone::Light;
  return luma < kTurnLightBelow ? ShadeTone::Light : ShadeTone::Dark;
}

NotchShadeSampler::NotchShadeSampler(ShadeParts parts) : m_parts(std::move(parts)) {}

void NotchShadeSampler::stop() {
  std::lock_guard lock(m_mutex);
  m_stopping = true;
  m_changed.notify_all();
}

void NotchShadeSampler::wake() {
  std::lock_guard lock(m_mutex);
  m_woken = true;
  m_changed.notify_all();
}

void NotchShadeSampler::park(std::optional<base::Millis> wait) {
  std::unique_lock lock(m_mutex);
  if (!wait) {
    m_changed.wait(lock, [this] { return m_woken || m_stopping; });
  } else {
    const base::MonoTime deadline = m_parts.clock.mono_now() + *wait;
    while (!m_woken && !m_stopping && m_parts.clock.mono_now() < deadline)
      m_parts.clock.wait_until(m_changed, lock, deadline);
  }
  m_woken = false;
}

std::optional<base::Millis> NotchShadeSampler::pass(platform::ScreenAreaReader* screen) {
  const std::optional<NotchArea> rest = m_parts.shade.rest();
  if (!rest) return std::nullopt;
  const std::optional<NotchPlacement> placed = m_parts.state.placed();
  if (!placed) return kPace;

  // Both are stamps (milliseconds plus one).
  const std::uint64_t now = m_parts.shade.clock().now_stamp();
  const std::uint64_t changed = m_parts.shade.change_time();
  const std::uint64_t elapsed = now > changed ? now - changed : 0;
  if (elapsed < kStillMillis) return base::Millis(kStillMillis - elapsed);

  // Without a screen to read there is nothing to wait for: only the next rectangle wakes it.
  if (!screen) return std::nullopt;
  if (m_parts.watch.suppressed() || !screen->input_desktop_open()) return kPace;
  const std::uint64_t generation = m_parts.shade.generation();
  const std::optional<ShadeRegion> region =
      shade_sample_region(*rest, placed->x, placed->y, placed->scale, placed->monitor_rect);
  if (!region) return kPace;
  const records::R& capture = region->capture;
  if (capture.w < 1 || capture.w > kMaxCaptureSide || capture.h < 1 || capture.h > kMaxCaptureSide) return kPace;

  auto image = screen->read_area(capture);
  // A failed read ends the pass; the tone stays.
  if (!image) return kPace;
  const ShadeMean mean = notch_shade_tone(image->pixels.data(), image->pixels.size(), capture, region->inner);
  // A new rectangle that came during the capture makes this sample worthless.
  if (!mean.counted || m_parts.shade.generation() != generation) return kPace;

  const ShadeTone current = m_tone.load();
  const ShadeTone next = next_shade_tone(current, mean.luma);
  const bool forced = m_parts.shade.take_force();
  if (forced || next != current) {
    m_tone.store(next);
    m_parts.screen.announce(next);
  }
  return kPace;
}

void NotchShadeSampler::run() {
  // best effort: a second start of the worker leaves the first one's wake in place
  (void)m_parts.shared.shade_wake.set([this] { wake(); });
  std::unique_ptr<platform::ScreenAreaReader> screen = m_parts.screen.open_screen();
  if (!screen) m_parts.log.line("[notch] no screen to sample: the bar keeps its dark shade");
  while (true) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
    }
    park(pass(screen.get()));
  }
}

void notch_shade_thread(NotchShadeSampler& sampler) {
  sampler.run();
}

}  // namespace lumo::surfaces
