/*
 * Scores frames of audio for speech with a neural model run by ONNX Runtime, and by the frame's
 * level when a run fails. The first request for a detector loads the library and builds the
 * session; later requests get the stored outcome. Each detector carries its own recurrent state
 * and context from frame to frame, while the session is shared and its runs take turns on one
 * lock. A frame is joined to the context and run through the model, and only a complete result
 * moves the state and context on.
 */
#include "voice/audio/SileroModel.h"

#include "platform/EnvVars.h"
#include "platform/ProcessInfo.h"
#include "voice/audio/detail/OrtApi.h"
#include "voice/audio/detail/SileroModelData.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace lumo::voice::audio {

namespace detail {

// The runtime and the objects of the one session, released in reverse order of their making.
struct SileroSession {
  OrtRuntime runtime;
  OrtEnv* env = nullptr;
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;

  explicit SileroSession(OrtRuntime loaded) : runtime(std::move(loaded)) {}
  SileroSession(const SileroSession&) = delete;
  SileroSession& operator=(const SileroSession&) = delete;
  // The body runs before the members are destroyed, so the runtime's function table is still there
  // for these calls. The null checks matter when create_session stops part way: only the objects
  // made so far are released.
  ~SileroSession() {
    const OrtApi& api = *runtime.api;
    if (memory) api.ReleaseMemoryInfo(memory);
    if (session) api.ReleaseSession(session);
    if (options) api.ReleaseSessionOptions(options);
    if (env) api.ReleaseEnv(env);
  }
};

}  // namespace detail

namespace {

constexpr const char* kLibraryFile = "libonnxruntime.so.1";
constexpr std::size_t kInputLength = kSileroContext + kSileroFrame;

// Values the runtime made or that wrap our buffers, released when the frame is done.
class OrtValues {
 public:
  explicit OrtValues(const detail::OrtApi& api) : m_api(api) {}
  OrtValues(const OrtValues&) = delete;
  OrtValues& operator=(const OrtValues&) = delete;
  ~OrtValues() {
    for (detail::OrtValue* value : m_values)
      if (value) m_api.ReleaseValue(value);
  }
  // Hands out the next slot by reference, so a handle written through it is released with the
  // others. At most five calls fit, which is what run_model takes: three for inputs and two for
  // outputs.
  detail::OrtValue*& add() { return m_values[m_count++]; }

 private:
  const detail::OrtApi& m_api;
  std::array<detail::OrtValue*, 5> m_values{};
  std::size_t m_count = 0;
};

Result<void> check(const detail::OrtApi& api, detail::OrtStatus* status) {
  if (auto failure = detail::ort_failure(api, status)) return Error(std::move(*failure));
  return {};
}

// Builds the session step by step inside its owner. Each handle is written straight into a field,
// so when a step fails the early return destroys the owner, which releases what was made before
// it.
Result<std::unique_ptr<detail::SileroSession>> create_session(std::span<const std::byte> model,
                                                               std::span<const std::filesystem::path> libraries) {
  if (model.empty()) return Error("no voice activity model was built into this program");
  auto session = std::make_unique<detail::SileroSession>(TRY(detail::load_ort_runtime(libraries)));
  const detail::OrtApi& api = *session->runtime.api;
  TRY(check(api, api.CreateEnv(detail::kOrtLogError, "lumo", &session->env)));
  TRY(check(api, api.CreateSessionOptions(&session->options)));
  TRY(check(api, api.SetSessionGraphOptimizationLevel(session->options, detail::kOrtEnableAll)));
  TRY(check(api, api.SetIntraOpNumThreads(session->options, 1)));
  TRY(check(api, api.SetInterOpNumThreads(session->options, 1)));
  TRY(check(api, api.CreateSessionFromArray(session->env, model.data(), model.size(), session->options,
                                            &session->session)));
  TRY(check(api, api.CreateCpuMemoryInfo(detail::kOrtArenaAllocator, detail::kOrtMemTypeDefault, &session->memory)));
  return session;
}

// The float values of an output tensor.
Result<std::span<const float>> read_floats(const detail::OrtApi& api, detail::OrtValue* value) {
  detail::OrtTensorTypeAndShapeInfo* info = nullptr;
  TRY(check(api, api.GetTensorTypeAndShape(value, &info)));
  std::size_t count = 0;
  // The outcome is kept until the shape info has been released; leaving by TRY here would leak it.
  auto counted = check(api, api.GetTensorShapeElementCount(info, &count));
  api.ReleaseTensorTypeAndShapeInfo(info);
  TRY(std::move(counted));
  void* data = nullptr;
  TRY(check(api, api.GetTensorMutableData(value, &data)));
  if (count > 0 && !data) return Error("an output without data");
  // The span views the tensor's own memory, so it must not be used after the value is released.
  return std::span<const float>(static_cast<const float*>(data), count);
}

// One run of the model on `input`; the probability and the next state, or the failure's text.
Result<float> run_model(detail::SileroSession& session, std::mutex& run_lock, std::array<float, kInputLength>& input,
                        std::array<float, kSileroState>& state) {
  const detail::OrtApi& api = *session.runtime.api;
  OrtValues values(api);
  // The run reads a copy of the state, and the caller's array is written only once both outputs
  // have passed their checks.
  std::array<float, kSileroState> state_in = state;
  std::int64_t rate = 16000;
  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(kInputLength)};
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  detail::OrtValue*& input_value = values.add();
  detail::OrtValue*& state_value = values.add();
  detail::OrtValue*& rate_value = values.add();
  // The tensors wrap these local arrays rather than copy them, so the arrays must live until Run
  // has returned. Lengths are in bytes: 576 floats make 2304.
  TRY(check(api, api.CreateTensorWithDataAsOrtValue(session.memory, input.data(), sizeof(input), input_shape.data(),
                                                    input_shape.size(), detail::kOrtFloat, &input_value)));
  TRY(check(api, api.CreateTensorWithDataAsOrtValue(session.memory, state_in.data(), sizeof(state_in),
                                                    state_shape.data(), state_shape.size(), detail::kOrtFloat,
                                                    &state_value)));
  // The rate is a scalar: a tensor of no dimensions.
  TRY(check(api, api.CreateTensorWithDataAsOrtValue(session.memory, &rate, sizeof(rate), input_shape.data(), 0,
                                                    detail::kOrtInt64, &rate_value)));
  const std::array<const char*, 3> input_names{"input", "state", "sr"};
  const std::array<const detail::OrtValue*, 3> inputs{input_value, state_value, rate_value};
  const std::array<const char*, 2> output_names{"output", "stateN"};
  detail::OrtValue*& output_value = values.add();
  detail::OrtValue*& next_state_value = values.add();
  std::array<detail::OrtValue*, 2> outputs{nullptr, nullptr};
  {
    std::lock_guard lock(run_lock);
    auto ran = check(api, api.Run(session.session, nullptr, input_names.data(), inputs.data(), inputs.size(),
                                  output_names.data(), output_names.size(), outputs.data()));
    // Both slots are filled before the status is tested, so any outputs are released even when the
    // run reports a failure.
    output_value = outputs[0];
    next_state_value = outputs[1];
    TRY(std::move(ran));
  }
  if (!next_state_value) return Error("no stateN");
  std::span<const float> next_state = TRY(read_floats(api, next_state_value));
  if (next_state.size() != kSileroState)
    return Error(fmt::format("a stateN of {} values instead of {}", next_state.size(), kSileroState));
  if (!output_value) return Error("no output");
  std::span<const float> output = TRY(read_floats(api, output_value));
  if (output.empty()) return Error("an empty output");
  std::copy(next_state.begin(), next_state.end(), state.begin());
  return output.front();
}

// The level of all 512 frame positions, zero padding included, strictly above the energy gate's.
float score_by_level(std::span<const float> frame_positions) {
  return frame_rms(frame_positions) > kEnergyGateLevel ? 1.0F : 0.0F;
}

}  // namespace

std::span<const std::byte> embedded_silero_model() { return detail::built_in_silero_model(); }

std::vector<std::filesystem::path> onnxruntime_candidates(const platform::EnvVars& env) {
  if (auto named = env.get_non_blank("LUMO_ONNXRUNTIME")) return {std::filesystem::path(*named)};
  std::vector<std::filesystem::path> places;
  if (auto program = platform::current_program_path()) places.push_back(program->parent_path() / kLibraryFile);
  if (std::string_view fetched = detail::fetched_folder(); !fetched.empty())
    places.push_back(std::filesystem::path(fetched) / "onnxruntime" / kLibraryFile);
  return places;
}

SileroModel::SileroModel(std::span<const std::byte> model, std::vector<std::filesystem::path> libraries,
                         base::Logger& log)
    : m_model(model), m_libraries(std::move(libraries)), m_log(log) {}

// The environment is read here, but the library is not loaded until the first silero_model call.
std::unique_ptr<SileroModel> SileroModel::for_program(base::Logger& log) {
  return std::make_unique<SileroModel>(embedded_silero_model(), onnxruntime_candidates(platform::EnvVars::process()),
                                       log);
}

// Defined here because the unique_ptr needs the complete SileroSession to delete it, and the
// header only declares that type.
SileroModel::~SileroModel() = default;

// Threads that arrive during the first call wait for it. A failure returns normally from the
// lambda, which marks the flag as done, so later calls find the stored error. Both fields can then
// be read without a lock, as nothing writes them after this.
void SileroModel::create_once() {
  std::call_once(m_created, [this] {
    auto session = create_session(m_model, m_libraries);
    if (!session) {
      m_error = session.error().message();
      return;
    }
    m_session = std::move(*session);
    m_log.line(fmt::format("[gemini] Silero VAD ready (ONNX Runtime {} from {})", m_session->runtime.version,
                           m_session->runtime.library.path().string()));
  });
}

// The detector keeps a plain pointer, so the model must outlive it.
Result<SileroDetector> silero_model(SileroModel& model) {
  model.create_once();
  if (!model.m_session) return Error(model.m_error);
  SileroDetector detector;
  detector.model = &model;
  return detector;
}

// Lays out the input as context, frame, then zeros. With the usual 64 samples of context, a frame
// of 100 samples fills positions 64 to 163 and zeros fill 164 to 575.
float silero_speech_probability(SileroDetector& detector, std::span<const float> frame) {
  std::array<float, kInputLength> input{};
  const std::size_t context_len = std::min(detector.context_len, kSileroContext);
  std::copy(detector.context.end() - static_cast<std::ptrdiff_t>(context_len), detector.context.end(), input.begin());
  const std::size_t samples = std::min(frame.size(), kSileroFrame);
  std::copy_n(frame.begin(), samples, input.begin() + static_cast<std::ptrdiff_t>(context_len));

  Result<float> probability = Error("no model session");
  if (detector.model && detector.model->m_session)
    probability = run_model(*detector.model->m_session, detector.model->m_run_lock, input, detector.state);
  if (probability) {
    // The tail of the padded input becomes the next context, so after that 100-sample frame it is
    // all zeros. A failed run skips this and leaves both context and state as they were.
    std::copy(input.end() - static_cast<std::ptrdiff_t>(kSileroContext), input.end(), detector.context.begin());
    return *probability;
  }
  if (!detector.failure_logged && detector.model) {
    detector.model->log().line(
        fmt::format("[gemini] Silero failed on a frame ({}); scoring by level", probability.error().message()));
    detector.failure_logged = true;
  }
  // The context is cut off so that only this frame's samples and padding count toward the level.
  return score_by_level(std::span<const float>(input).subspan(context_len, kSileroFrame));
}

// The failure flag is kept, so a gate that starts over does not log a failed frame again.
void reset_silero_state(SileroDetector& detector) {
  detector.state.fill(0.0F);
  detector.context.fill(0.0F);
}

GateState choose_speech_detector(SileroModel& model) {
  auto detector = silero_model(model);
  if (!detector) {
    model.log().line(fmt::format("[gemini] Silero VAD unavailable ({}); using energy gate", detector.error().message()));
    return GateState();
  }
  return GateState(std::make_unique<SileroSpeechDetector>(*detector));
}

}  // namespace lumo::voice::audio
