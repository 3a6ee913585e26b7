// The voice activity model: Silero v5 run by ONNX Runtime on 512-sample frames of 16 kHz mono
// audio, the one session the whole program shares, the detector each speech gate owns, and the
// choice between the model and the energy gate when a gate is set up.
#pragma once

#include "base/Log.h"
#include "base/Result.h"
#include "voice/audio/SpeechGate.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace lumo::platform {
class EnvVars;
}

namespace lumo::voice::audio {

namespace detail {
struct SileroSession;
}

struct SileroDetector;

inline constexpr std::size_t kSileroFrame = kGateFrameSamples;
inline constexpr std::size_t kSileroContext = 64;
inline constexpr std::size_t kSileroState = 2 * 1 * 128;
// The size of the model the program carries.
inline constexpr std::size_t kSileroModelBytes = 2'327'524;

// The model bytes built into the program; empty when the build found no model file (then every
// gate uses the energy gate).
std::span<const std::byte> embedded_silero_model();

// Where ONNX Runtime's library ("libonnxruntime.so.1") is looked for, first match wins: the file
// that the variable LUMO_ONNXRUNTIME names (when set, only that file), then the folder of the
// running program, then the folder scripts/setup fetched it into for this build tree. Nothing is
// ever downloaded at run time.
std::vector<std::filesystem::path> onnxruntime_candidates(const platform::EnvVars& env);

// The one model session of the program, made on first use from the model's bytes and kept for the
// program's life, together with the outcome of making it: the session, or the reason it could not
// be made (no later use tries again). The application owns one and hands it to every gate; the
// detectors share it, and each inference holds its lock, so they run one at a time.
class SileroModel {
 public:
  // `model` must outlive this (the embedded bytes do); `libraries` are tried in order.
  SileroModel(std::span<const std::byte> model, std::vector<std::filesystem::path> libraries, base::Logger& log);
  // The program's own: the embedded model and onnxruntime_candidates() of the process's environment.
  static std::unique_ptr<SileroModel> for_program(base::Logger& log);
  ~SileroModel();
  SileroModel(const SileroModel&) = delete;
  SileroModel& operator=(const SileroModel&) = delete;

  base::Logger& log() const { return m_log; }

 private:
  friend Result<SileroDetector> silero_model(SileroModel& model);
  friend float silero_speech_probability(SileroDetector& detector, std::span<const float> frame);

  void create_once();

  std::span<const std::byte> m_model;
  std::vector<std::filesystem::path> m_libraries;
  base::Logger& m_log;
  std::once_flag m_created;
  std::unique_ptr<detail::SileroSession> m_session;
  std::string m_error;
  std::mutex m_run_lock;
};

// The model's memory for one speech gate, which owns it: the recurrent state and the last samples
// of the previous input. Made by silero_model; used by one gate thread at a time.
struct SileroDetector {
  std::array<float, kSileroState> state{};
  SileroModel* model = nullptr;
  std::array<float, kSileroContext> context{};
  std::size_t context_len = kSileroContext;
  // The first failed frame is logged; later ones are not.
  bool failure_logged = false;
};

// A fresh detector on the shared session (made on the first call), or the text of why the session
// could not be made.
Result<SileroDetector> silero_model(SileroModel& model);

// The speech probability (0..1) of one frame of at most 512 samples (a shorter one is padded with
// zeros), updating the detector's state and context. When the model fails on the frame it is
// scored by level instead: exactly 1.0 when the frame's level is above 0.02, else 0.0 (the first
// such failure of a detector is logged); the model is tried again on the next frame.
float silero_speech_probability(SileroDetector& detector, std::span<const float> frame);

// Zeroes the recurrent state and the context, for a gate that starts over.
void reset_silero_state(SileroDetector& detector);

// The model's detector as the speech gate drives it.
class SileroSpeechDetector final : public SpeechDetector {
 public:
  explicit SileroSpeechDetector(SileroDetector detector) : m_detector(detector) {}
  float speech_probability(std::span<const float> frame) override {
    return silero_speech_probability(m_detector, frame);
  }
  void reset() override { reset_silero_state(m_detector); }

 private:
  SileroDetector m_detector;
};

// A new speech gate's state, with the model's detector, or with none when the model can't be
// used (the gate then scores frames by their level; the reason is logged each time).
GateState choose_speech_detector(SileroModel& model);

}  // namespace lumo::voice::audio
