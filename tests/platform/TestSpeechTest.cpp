// The tests' measure of whether a sound was heard: a reply heard with a gap of silence inside (a
// sound server's underrun on a loaded machine) still counts as heard, a different sound does not.
#include "Matchers.h"
#include "TestSpeech.h"

#include <gtest/gtest.h>

namespace {

using lumo::testing::aligned_correlation;
using lumo::testing::aligned_correlation_across_gaps;

TEST(TestSpeech, AGapInsideTheHeardSoundIsAlignedAcrossAndAnotherSoundStaysApart) {
  lumo::testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto reply_wav, speech.speech("Sure, I will ask the agent to run the tests now.", 24000));
  ASSIGN_OR_FAIL(auto other_wav, speech.speech("The weather is cold and grey by the sea today.", 24000));
  ASSIGN_OR_FAIL(auto reply, lumo::testing::read_wav(reply_wav));
  ASSIGN_OR_FAIL(auto other, lumo::testing::read_wav(other_wav));
  const std::vector<float>& played = reply.samples;

  // Heard 50 ms late, then once more 40 ms later from the middle on.
  std::vector<float> heard(1200, 0.0f);
  heard.insert(heard.end(), played.begin(), played.begin() + std::ptrdiff_t(played.size() / 2));
  heard.insert(heard.end(), 960, 0.0f);
  heard.insert(heard.end(), played.begin() + std::ptrdiff_t(played.size() / 2), played.end());
  std::vector<float> whole(1200, 0.0f);
  whole.insert(whole.end(), played.begin(), played.end());

  EXPECT_LT(aligned_correlation(played, heard), 0.8) << "one lag cannot align both halves";
  EXPECT_GT(aligned_correlation_across_gaps(played, heard, 2400, 4800), 0.95);
  EXPECT_NEAR(aligned_correlation_across_gaps(played, whole, 2400, 4800), aligned_correlation(played, whole), 1e-6);
  EXPECT_LT(aligned_correlation_across_gaps(played, other.samples, 2400, 4800), 0.5);

  // Heard after a second of silence, 40 ms later from the first word's end on: the lag that
  // aligns the whole sound best is the later part's, and the words before the gap must still be
  // sought before it (aligned from it and only ever later, this measured 0.11).
  std::vector<float> late(24000, 0.0f);
  late.insert(late.end(), played.begin(), played.begin() + 11000);
  late.insert(late.end(), 960, 0.0f);
  late.insert(late.end(), played.begin() + 11000, played.end());
  EXPECT_GT(aligned_correlation_across_gaps(played, late, 2400, 4800), 0.95);
  EXPECT_EQ(aligned_correlation_across_gaps(played, std::vector<float>(played.size(), 0.0f), 2400, 4800), 0.0);
}

}  // namespace
