#include "voice/audio/AudioProblems.h"

namespace lumo::voice::audio {

std::string_view mic_problem_text(MicProblem problem) {
  switch (problem) {
    case MicProblem::NoMicrophone:
      return "No microphone found — plug one in, or pick one under Input in Sound settings.";
    case MicProblem::MicBlocked:
      return "Windows is blocking the microphone — turn it on in Settings → Privacy & security → Microphone.";
    case MicProblem::MicBusy:
      return "Another app is using the microphone on its own — close it, or turn off exclusive mode in Sound settings.";
    case MicProblem::MicFailed:
      return "The microphone didn't open — Lumo tries again when your devices change.";
  }
  return "The microphone didn't open — Lumo tries again when your devices change.";
}

std::string_view voice_problem_text(VoiceProblem problem) {
  switch (problem) {
    case VoiceProblem::NoSpeaker:
      return "No speaker found — plug one in, or pick one under Output in Sound settings.";
    case VoiceProblem::MicBlocked:
      return mic_problem_text(MicProblem::MicBlocked);
    case VoiceProblem::SpeakerBusy:
      return "Another app is using the speaker on its own — close it, or turn off exclusive mode in Sound settings.";
    case VoiceProblem::SpeakerFailed:
      return "The speaker didn't open — Lumo tries again when your devices change.";
  }
  return "The speaker didn't open — Lumo tries again when your devices change.";
}

MicProblem mic_problem_from_error(base::ErrorKind kind) {
  switch (kind) {
    case base::ErrorKind::Busy:
      return MicProblem::MicBusy;
    case base::ErrorKind::NotFound:
      return MicProblem::NoMicrophone;
    case base::ErrorKind::PermissionDenied:
      return MicProblem::MicBlocked;
    default:
      return MicProblem::MicFailed;
  }
}

VoiceProblem voice_problem_from_error(base::ErrorKind kind) {
  switch (kind) {
    case base::ErrorKind::Busy:
      return VoiceProblem::SpeakerBusy;
    case base::ErrorKind::NotFound:
      return VoiceProblem::NoSpeaker;
    case base::ErrorKind::PermissionDenied:
      return VoiceProblem::MicBlocked;
    default:
      return VoiceProblem::SpeakerFailed;
  }
}

}  // namespace lumo::voice::audio
