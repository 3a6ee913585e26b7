/*
 * Checks the echo settings shared between the settings side and the audio pipeline, and the texts
 * they are read from. Copies of an EchoState point to the same atomic cells, so a store through
 * one copy is seen by the other without passing the state again.
 */
#include "records/EchoState.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::records {
namespace {

TEST(EchoState, InitialValuesAndSharedCells) {
  EchoState state = new_echo_state();
  EXPECT_FALSE(state.echo_cancel->load());
  EXPECT_EQ(state.interrupt_sensitivity->load(), InterruptSensitivity::Medium);
  EXPECT_EQ(state.turn_end_patience->load(), TurnEndPatience::Normal);

  // The pipeline gets a copy; a store through the settings side is what it reads next.
  EchoState pipeline = state;
  std::thread settings([&] {
    state.turn_end_patience->store(turn_end_patience_from_text("quick"));
    state.echo_cancel->store(true);
  });
  // Joining first makes the stores happen before the loads below; without it the test could still
  // read the old values.
  settings.join();
  EXPECT_EQ(pipeline.turn_end_patience->load(), TurnEndPatience::Quick);
  EXPECT_TRUE(pipeline.echo_cancel->load());
  // A second state has cells of its own.
  EXPECT_FALSE(new_echo_state().echo_cancel->load());
}

TEST(EchoState, SettingTexts) {
  struct Case {
    const char* text;
    InterruptSensitivity sensitivity;
    TurnEndPatience patience;
  };
  // Each text goes through both parsers. A text a parser does not know, including "Quick" with a
  // capital, gives its default, Medium or Normal, not an error.
  const Case cases[] = {
      {"low", InterruptSensitivity::Low, TurnEndPatience::Normal},
      {"high", InterruptSensitivity::High, TurnEndPatience::Normal},
      {"medium", InterruptSensitivity::Medium, TurnEndPatience::Normal},
      {"off", InterruptSensitivity::Medium, TurnEndPatience::Normal},
      {"quick", InterruptSensitivity::Medium, TurnEndPatience::Quick},
      {"patient", InterruptSensitivity::Medium, TurnEndPatience::Patient},
      {"Quick", InterruptSensitivity::Medium, TurnEndPatience::Normal},
      {"", InterruptSensitivity::Medium, TurnEndPatience::Normal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interrupt_sensitivity_from_text(c.text), c.sensitivity) << c.text;
    EXPECT_EQ(turn_end_patience_from_text(c.text), c.patience) << c.text;
  }
}

}  // namespace
}  // namespace lumo::records
