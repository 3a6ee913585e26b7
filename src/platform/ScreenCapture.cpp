#include "platform/ScreenCapture.h"

#include "platform/ScreenshotPng.h"
#include "platform/SortOrders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace lumo::platform {

namespace {

using records::R;

bool rects_overlap(const R& a, const R& b) {
  const std::int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const std::int64_t right = std::min(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w);
  const std::int64_t bottom = std::min(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h);
  return left < right && top < bottom;
}

// Every pixel's colour bytes are 0 (the fourth byte carries no colour); an empty image counts.
bool all_black(const CapturedImage& image) {
  for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 4)
    if (image.pixels[i] || image.pixels[i + 1] || image.pixels[i + 2]) return false;
  return true;
}

// Nothing shown above the window covers any of `rect`: the screen there is the window's.
bool alone_in_front(Desktop& desktop, NativeWindow window, const R& rect) {
  for (const StackedWindow& entry : desktop.stacking(SIZE_MAX)) {
    if (entry.window == window) return true;
    if (entry.visible && !entry.cloaked && rects_overlap(entry.rect, rect)) return false;
  }
  return false;  // not among the top-level windows shown
}

}  // namespace

std::vector<MonitorInfo> display_order(std::vector<MonitorInfo> monitors) {
  std::erase_if(monitors, [](const MonitorInfo& monitor) { return monitor.rect.w <= 0 || monitor.rect.h <= 0; });
  sort_displays(monitors, [](const MonitorInfo& monitor) {
    return DisplayKey{.primary = monitor.primary, .left = monitor.rect.x, .top = monitor.rect.y};
  });
  return monitors;
}

Result<std::vector<std::pair<int, CapturedImage>>> capture_displays(Desktop& desktop, bool all_displays) {
  std::vector<MonitorInfo> displays = display_order(desktop.monitors());
  if (displays.empty()) return Error("no display found");
  if (!all_displays) displays.resize(1);
  std::vector<std::pair<int, CapturedImage>> images;
  std::string failure;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const int number = int(i) + 1;
    Result<CapturedImage> image = desktop.capture(displays[i].rect);
    if (image)
      images.emplace_back(number, std::move(*image));
    else
      failure = fmt::format("display {}: {}", number, image.error().message());
  }
  if (images.empty()) return Error(failure);
  return images;
}

Result<std::vector<std::pair<int, std::string>>> capture_displays_png(bool all_displays) {
  std::vector<std::pair<int, CapturedImage>> images = TRY(capture_displays(all_displays));
  std::vector<std::pair<int, std::string>> pngs;
  pngs.reserve(images.size());
  for (auto& [number, image] : images) {
    std::string png = TRY(encode_screenshot_png(image));
    image = {};  // the pixels of a display are large: one copy at a time
    pngs.emplace_back(number, std::move(png));
  }
  return pngs;
}

Result<CapturedImage> capture_window_image(Desktop& desktop, NativeWindow window) {
  if (!desktop.window_exists(window)) return Error("the window isn't open");
  if (desktop.window_state(window).hidden) return Error("the window is minimized");
  const std::optional<R> rect = desktop.window_rect(window);
  if (!rect) return Error("the window isn't open");
  if (rect->w <= 0 || rect->h <= 0) return Error("the window has no size");
  // The X11 screen holds no picture of a window that something covers or that isn't shown: its
  // pixels are read off the screen only while nothing else is there.
  if (!desktop.window_visible(window) || !alone_in_front(desktop, window, *rect))
    return Error("the window couldn't draw itself, and it isn't alone in front");
  CapturedImage image = TRY(desktop.capture(*rect));
  // Closed while it was read: the pixels may be whatever was behind it.
  if (!desktop.window_exists(window)) return Error("the window isn't open");
  if (all_black(image)) return Error("the screen came back black");
  return image;
}

}  // namespace lumo::platform
