/*
 * Checks that one error kind leads to a matching problem on the microphone's side and on the
 * speaker's.
 */
#include "voice/audio/AudioProblems.h"

#include <gtest/gtest.h>

namespace lumo::voice::audio {
namespace {

TEST(AudioProblems, ErrorKindsChooseTheSentence) {
  struct Row {
    base::ErrorKind kind;
    MicProblem mic;
    VoiceProblem speaker;
  };
  // A refused permission is the one row where the speaker's side also reports the microphone as
  // blocked, which is why both texts for it must be equal below.
  const Row rows[] = {
      {base::ErrorKind::Busy, MicProblem::MicBusy, VoiceProblem::SpeakerBusy},
      {base::ErrorKind::NotFound, MicProblem::NoMicrophone, VoiceProblem::NoSpeaker},
      {base::ErrorKind::PermissionDenied, MicProblem::MicBlocked, VoiceProblem::MicBlocked},
      {base::ErrorKind::Io, MicProblem::MicFailed, VoiceProblem::SpeakerFailed},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(mic_problem_from_error(row.kind), row.mic);
    EXPECT_EQ(voice_problem_from_error(row.kind), row.speaker);
  }
  EXPECT_EQ(voice_problem_text(VoiceProblem::MicBlocked), mic_problem_text(MicProblem::MicBlocked));
}

}  // namespace
}  // namespace lumo::voice::audio
