// The progress panel's hover focus on the desktop simulator: the keyboard goes to the panel when
// the pointer enters it and back to the editor when it leaves, overlays that take no pointer input
// and cloaked windows do not hide the panel, and nothing is given back to a window the user left.
#include "surfaces/HoverFocus.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "FakeDesk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace lumo::surfaces {
namespace {

using platform::NativeWindow;

constexpr NativeWindow kHoverPanel{1};
constexpr NativeWindow kHoverEditor{2};
constexpr NativeWindow kHoverOther{3};
constexpr platform::Point kOverHoverPanel{150, 150};
constexpr platform::Point kOverHoverEditor{900, 500};

class HoverFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk.update(
        [](testing::FakeDesk::Scene& scene) {
          // Above the panel: a click-through overlay and a cloaked window, both under the pointer.
          scene.windows = {
              {.id = NativeWindow{10}, .rect = {0, 0, 1920, 1080}, .click_through = true},
              {.id = NativeWindow{11}, .rect = {100, 100, 300, 300}, .cloaked = true},
              {.id = kHoverPanel, .rect = {100, 100, 300, 300}},
              {.id = kHoverOther, .rect = {1200, 100, 400, 400}},
              {.id = kHoverEditor, .rect = {0, 0, 1920, 1080}},
          };
          scene.active = kHoverEditor;
          scene.pointer = kOverHoverEditor;
        },
        platform::DeskChange::Windows);
  }
  void pointer_at(platform::Point at) {
    desk.update([&](testing::FakeDesk::Scene& scene) { scene.pointer = at; }, platform::DeskChange::Pointer);
  }
  void foreground(NativeWindow w) {
    desk.update([&](testing::FakeDesk::Scene& scene) { scene.active = w; }, platform::DeskChange::Windows);
  }

  testing::FakeClock clock{0};
  testing::FakeDesk desk{clock};
  testing::CaptureLogger log;
  HoverFocus focus{desk, log};
};

TEST_F(HoverFocusTest, ThePanelTakesTheKeyboardOnEntryAndGivesItBackOnExit) {
  focus.cycle(kHoverPanel);
  pointer_at(kOverHoverPanel);
  focus.cycle(kHoverPanel);
  EXPECT_EQ(desk.active_window(), kHoverPanel);
  focus.cycle(kHoverPanel);  // staying over it changes nothing
  pointer_at(kOverHoverEditor);
  focus.cycle(kHoverPanel);
  EXPECT_EQ(desk.active_window(), kHoverEditor);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[tasks] pointer entered \u2014 panel took the keyboard",
                                                   "[tasks] pointer left \u2014 keyboard given back: true"}));
}

TEST_F(HoverFocusTest, NothingIsGivenBackWhenTheUserClickedElsewhereOrWindowsRefused) {
  focus.cycle(kHoverPanel);
  pointer_at(kOverHoverPanel);
  focus.cycle(kHoverPanel);
  foreground(kHoverOther);  // the user clicked another window while over the panel
  focus.cycle(kHoverPanel);
  pointer_at(kOverHoverEditor);
  focus.cycle(kHoverPanel);
  EXPECT_EQ(desk.active_window(), kHoverOther);

  desk.update([](testing::FakeDesk::Scene& scene) { scene.refuse_foreground = true; }, platform::DeskChange::Windows);
  pointer_at(kOverHoverPanel);
  focus.cycle(kHoverPanel);
  EXPECT_EQ(desk.active_window(), kHoverOther);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[tasks] pointer entered \u2014 panel took the keyboard",
                             "[tasks] pointer left",
                             "[tasks] pointer entered \u2014 Windows kept the keyboard where it was (a click gives it)",
                         }));
}

TEST_F(HoverFocusTest, TheWorkerEndsWhenThePanelIsGone) {
  std::atomic<bool> stop = false;
  int cycles = 0;
  hover_focus_worker(desk, clock, log,
                     [&]() -> std::optional<NativeWindow> {
                       if (++cycles > 3) return std::nullopt;
                       return kHoverPanel;
                     },
                     stop);
  EXPECT_EQ(cycles, 4);
}

}  // namespace
}  // namespace lumo::surfaces
