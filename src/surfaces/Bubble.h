// The speech bubble beside the notch bar: a small borderless window labelled "bubble" that shows
// what a page handed it ("bubble_set"), sized to what its own page reports ("bubble_size") and
// placed beside the part of the bar that is shown, inside the monitor's work area. Content null
// hides it. Like the bar it never takes the focus and lets the pointer through.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "records/WindowPlacement.h"
#include "surfaces/NotchState.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
struct MonitorInfo;
}
namespace lumo::shell {
class Shell;
}

namespace lumo::surfaces {

class NotchShared;
class SharedDesktop;
class WatchValues;

// The bubble as the bar's placement sees it. The application's bubble implements it; a part that
// has no bubble (a test of the placement) passes NoBubbleFollow.
class BubbleFollow {
 public:
  virtual ~BubbleFollow() = default;
  // The bar moved, the areas it shows changed, or it is shown again: the bubble, when it holds
  // content, is placed beside what the bar now shows. Errors are dropped. Any thread; it does not
  // wait for the main thread.
  virtual void follow_notch_with_bubble() = 0;
};

class NoBubbleFollow final : public BubbleFollow {
 public:
  void follow_notch_with_bubble() override {}
};

inline constexpr std::string_view kBubbleLabel = "bubble";

// What the bar shows on the screen: the bounding box of its shown areas in physical pixels, the
// work area of its monitor, its edge and that monitor's scale.
struct NotchScreenBox {
  records::R box;
  records::R work;
  records::Edge edge = records::Edge::Top;
  double scale = 1.0;

  bool operator==(const NotchScreenBox&) const = default;
};

// None when the bar is not placed, shows nothing, or there is no monitor. The monitor is the
// placement's by name and rectangle, else by rectangle, else the primary, else the first.
std::optional<NotchScreenBox> notch_screen_box(const std::optional<NotchPlacement>& placed,
                                               const std::vector<NotchArea>& shown,
                                               const std::vector<platform::MonitorInfo>& monitors);

// The bubble's rectangle for content of w x h logical pixels: 4 logical pixels from the bar on the
// side that faces the screen, centred on it, kept 8 logical pixels inside the work area.
records::R bubble_rect(const NotchScreenBox& box, double w, double h);

// The managed state of the bubble and its window. Content and size share one lock, held only to
// copy; no window call is made under it.
class Bubble final : public BubbleFollow {
 public:
  struct Parts {
    shell::Shell& shell;
    const NotchState& notch;
    const WatchValues& watch;
    NotchShared& shared;
    SharedDesktop& desk;
    base::Logger& log;
  };

  explicit Bubble(Parts parts) : m_parts(parts) {}

  // Makes the hidden window "bubble" once (nothing when it exists) and styles it; the shell's
  // error text when it cannot be made.
  Result<void> create_bubble_window();

  // The content as JSON text ("null" for none).
  std::string bubble_get() const;
  // Keeps `content` (JSON text), hides the bubble when it is null and hands it to the bubble's
  // page ("lumo://bubble").
  void bubble_set(std::string content);
  // The size the bubble's page needs, logical pixels: kept rounded up, and the bubble placed.
  void fit_bubble_window(double width, double height);
  // The bubble's page was clicked: "lumo://bubble-click" to the bar.
  void emit_bubble_click();

  // Hides the bubble (no content, too small, the bar hidden for a full-screen window) or sizes
  // and shows it beside the bar without activating it. Errors: "no bubble window", "the notch
  // isn't placed yet", the native window's error. On the main thread.
  Result<void> place_bubble();

  void follow_notch_with_bubble() override;

 private:
  void subclass_app_window();
  // place_bubble on the main thread, later; a failure is logged when `log_failure`.
  void place_later(bool log_failure);

  Parts m_parts;
  mutable std::mutex m_lock;
  std::string m_content = "null";
  double m_width = 0;
  double m_height = 0;
};

}  // namespace lumo::surfaces
