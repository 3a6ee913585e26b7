/*
 * Turns a failure to open the microphone or the speaker into one sentence the user can act on. It
 * works in two steps: the error kind is first narrowed to a problem value, and that value then
 * picks the text, with the blocked and busy sentences also depending on the platform. Nothing here
 * holds state, and the views returned point at string literals, so a caller may keep them without
 * copying.
 */
#include "voice/audio/AudioProblems.h"

#include "platform/SystemKind.h"

namespace lumo::voice::audio {

namespace {

// Windows blocks the microphone in its privacy settings and lets an app hold a device in
// exclusive mode; elsewhere the desktop's privacy settings and the sound server have the say.
bool on_windows() { return platform::system_kind() == "windows"; }

}  // namespace

std::string_view mic_problem_text(MicProblem problem) {
  switch (problem) {
    case MicProblem::NoMicrophone:
      return "No microphone found — plug one in, or pick one under Input in Sound settings.";
    case MicProblem::MicBlocked:
      return on_windows()
                 ? "Windows is blocking the microphone — turn it on in Settings → Privacy & security → Microphone."
                 : "The system is blocking the microphone — turn on microphone access in your desktop's privacy settings.";
    case MicProblem::MicBusy:
      return on_windows()
                 ? "Another app is using the microphone on its own — close it, or turn off exclusive mode in Sound settings."
                 : "Another app is holding the microphone on its own — close it and try again.";
    case MicProblem::MicFailed:
      return "The microphone didn't open — Lumo tries again when your devices change.";
  }
  // Reached only by a value outside the named enumerators, since each case above returns. With no
  // default label, a compiler that checks enum switches can point out a newly added problem that
  // has no text.
  return "The microphone didn't open — Lumo tries again when your devices change.";
}

std::string_view voice_problem_text(VoiceProblem problem) {
  switch (problem) {
    case VoiceProblem::NoSpeaker:
      return "No speaker found — plug one in, or pick one under Output in Sound settings.";
    case VoiceProblem::MicBlocked:
      // Shares the microphone's wording, platform choice included, so the two paths can't drift
      // apart.
      return mic_problem_text(MicProblem::MicBlocked);
    case VoiceProblem::SpeakerBusy:
      return on_windows()
                 ? "Another app is using the speaker on its own — close it, or turn off exclusive mode in Sound settings."
                 : "Another app is holding the speaker on its own — close it and try again.";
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
    // Any kind without a sentence of its own ends up here, so a new error kind still gives the
    // user a text.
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
      // Refused access is put down to the microphone on the speaker's path too, so the user is
      // sent to the microphone's privacy setting.
      return VoiceProblem::MicBlocked;
    default:
      return VoiceProblem::SpeakerFailed;
  }
}

}  // namespace lumo::voice::audio
