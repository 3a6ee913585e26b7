#include "surfaces/NotchWorkers.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/Desktop.h"
#include "records/WindowPlacement.h"
#include "surfaces/FloatInput.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchWatch.h"
#include "surfaces/NotchPointer.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace lumo::surfaces {

namespace {

constexpr std::string_view kInputEvent = "notch://input";
constexpr std::string_view kBubbleLabel = "bubble";

std::string notch_input_payload(std::string_view kind, std::uint8_t button, double x, double y, std::int32_t delta) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["kind"] = kind;
  payload["button"] = button;
  payload["x"] = x;
  payload["y"] = y;
  payload["delta"] = delta;
  return payload.dump();
}

class InputHandler {
 public:
  InputHandler(NotchShared& shared, SurfaceEvents& events, platform::Desktop* desk)
      : m_shared(shared), m_events(events), m_desk(desk) {}

  void operator()(const NotchPointer& m) {
    m_events.emit_to(kNotchLabel, kInputEvent, notch_input_payload(pointer_kind_text(m.kind), m.button, m.x, m.y, m.delta));
  }

  void operator()(const BubbleClick& m) {
    const NativeWindow bubble = m_shared.bubble_window.load();
    if (!m_desk || !bubble) return;
    auto rect = m_desk->window_rect(bubble);
    // A release outside the bubble is no click.
    if (!rect || !records::rect_contains(*rect, m.point.x, m.point.y)) return;
    auto local = local_point(*m_desk, bubble, window_scale(*m_desk, bubble), m.point);
    if (!local) return;
    nlohmann::ordered_json payload = {{"x", local->x}, {"y", local->y}};
    m_events.emit_to(kBubbleLabel, "lumo://bubble-click-at", payload.dump());
  }

  void operator()(const NotchCancel&) {
    m_events.emit_to(kNotchLabel, kInputEvent, notch_input_payload("cancel", 0, 0, 0, 0));
  }

  void operator()(const FloatPointer& m) {
    if (m_desk)
      forward_pointer_to_float(*m_desk, m_shared, m_events, m.window, pointer_kind_text(m.kind), m.button, m.point,
                               m.press_id);
  }

  void operator()(const FloatDragStep& m) {
    if (m_desk) float_drag_step(*m_desk, m_shared, m_events, m.window, m.point);
  }

  void operator()(const FloatCancel& m) {
    if (m_desk) forward_pointer_to_float(*m_desk, m_shared, m_events, m.window, "cancel", 0, ScreenPoint{}, 0);
  }

 private:
  NotchShared& m_shared;
  SurfaceEvents& m_events;
  platform::Desktop* m_desk;
};

}  // namespace

void notch_input_thread(NotchShared& shared, SurfaceEvents& events, platform::Desktop* desk) {
  InputHandler handler(shared, events, desk);
  base::Channel<NotchInputMessage>& channel = shared.input();
  std::optional<NotchInputMessage> next;
  for (;;) {
    std::optional<NotchInputMessage> message = next ? std::exchange(next, std::nullopt) : channel.recv();
    if (!message) return;
    if (auto* step = std::get_if<FloatDragStep>(&*message)) {
      // Only the newest point of the moves already waiting counts: the window never lags behind
      // the pointer. The first other message taken meanwhile is handled next.
      while (auto more = channel.try_recv()) {
        if (auto* later = std::get_if<FloatDragStep>(&*more)) {
          *step = *later;
        } else {
          next = std::move(more);
          break;
        }
      }
    }
    std::visit(handler, *message);
  }
}

NotchWorkers::NotchWorkers(NotchParts parts, NotchWatch* watch, NotchShadeSampler* shade)
    : m_parts(std::move(parts)), m_watch(watch), m_shade(shade) {}

NotchWorkers::~NotchWorkers() {
  stop();
}

void NotchWorkers::start_notch() {
  NotchShared& shared = m_parts.shared;
  if (shared.started.exchange(true)) return;
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  // An input channel opened before stays as it is.
  (void)shared.open_input();
  base::Logger& log = m_parts.log;
  m_threads.push_back(base::spawn_named(
      "notch-input",
      [this] {
        std::unique_ptr<platform::Desktop> desk;
        if (m_parts.open_desktop) {
          auto opened = m_parts.open_desktop();
          if (opened) desk = std::move(*opened);
        }
        notch_input_thread(m_parts.shared, m_parts.events, desk.get());
      },
      log));
  m_threads.push_back(base::spawn_named("notch-hook", [this] { hook_thread(); }, log));
  if (m_watch) m_threads.push_back(base::spawn_named("notch-watch", [this] { m_watch->run(); }, log));
  if (m_shade) m_threads.push_back(base::spawn_named("notch-shade", [this] { notch_shade_thread(*m_shade); }, log));
}

void NotchWorkers::hook_thread() {
  base::Logger& log = m_parts.log;
  auto failed = [&log](std::string_view why) {
    log.line("[notch] the mouse hook didn't start: clicks on the notch won't arrive");
    log.line(fmt::format("[notch] {}", why));
  };
  if (!m_parts.open_desktop) return failed("there is no window system");
  auto desk = m_parts.open_desktop();
  if (!desk) return failed(desk.error().message());
  NotchMouseHook handler({m_parts.shared, m_parts.state, m_parts.watch, **desk});
  auto hook = platform::install_pointer_hook(handler, m_parts.hook);
  if (!hook) return failed(hook.error().message());
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_hook = hook->get();
  }
  if (auto raw = (*hook)->start_raw_input(); raw) {
    m_parts.shared.buttons.raw_input_active.store(true);
  } else {
    log.line("[notch] raw input didn't start: a lost release is noticed only on a desktop switch");
  }
  (*hook)->run();
  std::lock_guard lock(m_mutex);
  m_hook = nullptr;
}

void NotchWorkers::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    if (m_hook) m_hook->stop();
    threads = std::move(m_threads);
  }
  if (!threads.empty()) {
    if (m_watch) m_watch->stop();
    if (m_shade) m_shade->stop();
  }
  m_parts.shared.input().close();
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

}  // namespace lumo::surfaces
