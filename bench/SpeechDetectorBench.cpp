// The speech gate's detector (Silero v5 on ONNX Runtime through our declarations of its C API) on 512-
// sample frames of espeak-ng speech at 16 kHz, against the bare runtime running the same model on
// the same frames: one session with the same options, its tensors made once, only Run per frame.
#include "Peers.h"
#include "TempDir.h"
#include "base/Log.h"
#include "platform/EnvVars.h"
#include "voice/audio/SileroModel.h"
#include "voice/audio/detail/OrtApi.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumo::voice::audio {

namespace {

// Three seconds of speech with its pauses, made once per run.
const std::vector<float>& speech_frames() {
  // Filled on the first call only. If the command fails, the empty vector is kept for the rest of
  // the run, so both benchmarks test for it and skip.
  static const std::vector<float> samples = [] {
    testing::TempDir dir;
    const std::string raw = (dir / "raw.wav").string();
    const std::string wav = (dir / "speech.wav").string();
    // The && runs sox only after espeak-ng succeeds, so a nonzero status covers either tool
    // failing. sox brings the speech to 16 kHz mono 16-bit and adds 0.3 s of silence at each end.
    const std::string make = "espeak-ng -v en-us -s 160 -w " + raw +
                             " 'Hello Lumo, please open the project and run the tests.' && sox " + raw +
                             " -r 16000 -c 1 -b 16 " + wav + " pad 0.3 0.3";
    std::vector<float> out;
    if (std::system(make.c_str()) != 0) return out;
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Starts after the 44 bytes of a plain PCM WAV header. A shorter file yields no samples, and
    // an odd last byte is dropped.
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
      // Little-endian, low byte first: 0x00 0xC0 gives 0xC000, which is -16384 and becomes -0.5
      // below. The casts to uint8_t come first because a signed char of 0x80 or more would
      // sign-extend and overwrite the other byte's bits.
      auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                             (static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8));
      out.push_back(static_cast<float>(value) / 32768.0F);
    }
    // Drops the partial last frame, so 1300 samples become 1024. Both loops step by a whole frame
    // and wrap at the size, so they need an exact multiple to stay in range.
    out.resize(out.size() / kSileroFrame * kSileroFrame);
    return out;
  }();
  return samples;
}

}  // namespace

static void BM_SileroDetector(benchmark::State& state) {
  const std::vector<float>& samples = speech_frames();
  SileroModel model(embedded_silero_model(), onnxruntime_candidates(platform::EnvVars::process()),
                    base::Logger::standard());
  GateState gate = choose_speech_detector(model);
  // Must come before the loop: with no samples, the modulo there would divide by zero.
  if (samples.empty() || !gate.detector) {
    state.SkipWithError("no speech or no model (scripts/setup fetches both)");
    return;
  }
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gate.detector->speech_probability(std::span(samples).subspan(at, kSileroFrame)));
    // Wraps to the first frame after the last: with 1536 samples, at runs 0, 512, 1024, 0.
    at = (at + kSileroFrame) % samples.size();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SileroDetector)->UseRealTime();

static void BM_BareOnnxRuntime(benchmark::State& state) {
  using namespace detail;
  const std::vector<float>& samples = speech_frames();
  auto candidates = onnxruntime_candidates(platform::EnvVars::process());
  auto runtime = load_ort_runtime(candidates);
  std::span<const std::byte> model = embedded_silero_model();
  // Returning here needs no cleanup, since no runtime object has been created yet.
  if (samples.empty() || !runtime || model.empty()) {
    state.SkipWithError("no speech, runtime or model (scripts/setup fetches them)");
    return;
  }
  const OrtApi& api = *runtime->api;
  OrtEnv* env = nullptr;
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  // The chain stops at the first failure, leaving the later pointers null, which the releases at
  // the end rely on.
  bool ok = !ort_failure(api, api.CreateEnv(kOrtLogError, "bench", &env)) &&
            !ort_failure(api, api.CreateSessionOptions(&options)) &&
            !ort_failure(api, api.SetSessionGraphOptimizationLevel(options, kOrtEnableAll)) &&
            !ort_failure(api, api.SetIntraOpNumThreads(options, 1)) &&
            !ort_failure(api, api.SetInterOpNumThreads(options, 1)) &&
            !ort_failure(api, api.CreateSessionFromArray(env, model.data(), model.size(), options, &session)) &&
            !ort_failure(api, api.CreateCpuMemoryInfo(kOrtArenaAllocator, kOrtMemTypeDefault, &memory));
  // Holds the tail of the previous input followed by the new frame; the zeros serve as the tail
  // before the first frame.
  std::array<float, kSileroContext + kSileroFrame> input{};
  std::array<float, kSileroState> recurrent{};
  std::int64_t rate = 16000;
  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(input.size())};
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  OrtValue* input_value = nullptr;
  OrtValue* state_value = nullptr;
  OrtValue* rate_value = nullptr;
  // The tensors wrap these buffers without copying, so the loop feeds the model by writing into
  // the arrays, which must outlive the tensors. The rate is a scalar: its dimension count is 0, so
  // the shape pointer passed with it is not read.
  ok = ok &&
       !ort_failure(api, api.CreateTensorWithDataAsOrtValue(memory, input.data(), sizeof(input), input_shape.data(),
                                                            input_shape.size(), kOrtFloat, &input_value)) &&
       !ort_failure(api, api.CreateTensorWithDataAsOrtValue(memory, recurrent.data(), sizeof(recurrent),
                                                            state_shape.data(), state_shape.size(), kOrtFloat,
                                                            &state_value)) &&
       !ort_failure(api, api.CreateTensorWithDataAsOrtValue(memory, &rate, sizeof(rate), input_shape.data(), 0,
                                                            kOrtInt64, &rate_value));
  const std::array<const char*, 3> input_names{"input", "state", "sr"};
  // Built after the tensors because it copies their pointers. Run pairs names and values by index,
  // so the order must match input_names.
  const std::array<const OrtValue*, 3> inputs{input_value, state_value, rate_value};
  const std::array<const char*, 2> output_names{"output", "stateN"};
  std::size_t at = 0;
  for (auto _ : state) {
    if (!ok) break;
    // Saves the old input's tail before the next line overwrites it; swapped, the context would
    // come from the new frame itself.
    std::copy_n(input.end() - kSileroContext, kSileroContext, input.begin());
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), kSileroFrame, input.begin() + kSileroContext);
    // Null entries make Run allocate the outputs, so each pass has to release both.
    std::array<OrtValue*, 2> outputs{nullptr, nullptr};
    if (ort_failure(api, api.Run(session, nullptr, input_names.data(), inputs.data(), inputs.size(),
                                 output_names.data(), output_names.size(), outputs.data()))) {
      ok = false;
      break;
    }
    void* probability = nullptr;
    void* next = nullptr;
    (void)ort_failure(api, api.GetTensorMutableData(outputs[0], &probability));  // the peer trusts the model
    (void)ort_failure(api, api.GetTensorMutableData(outputs[1], &next));
    benchmark::DoNotOptimize(*static_cast<float*>(probability));
    // Carries the state into the next Run through the wrapped array. It must be copied before the
    // release, because next points into the memory of outputs[1].
    std::copy_n(static_cast<const float*>(next), kSileroState, recurrent.begin());
    api.ReleaseValue(outputs[0]);
    api.ReleaseValue(outputs[1]);
    at = (at + kSileroFrame) % samples.size();
  }
  // The benchmark library accepts a loop left early only if an error is reported.
  if (!ok) state.SkipWithError("the bare runtime failed");
  // Reached after a failure too, hence the null checks. The environment goes last, as the session
  // was created from it.
  for (OrtValue* value : {input_value, state_value, rate_value})
    if (value) api.ReleaseValue(value);
  if (memory) api.ReleaseMemoryInfo(memory);
  if (session) api.ReleaseSession(session);
  if (options) api.ReleaseSessionOptions(options);
  if (env) api.ReleaseEnv(env);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareOnnxRuntime)->UseRealTime();

// The benchmarks are matched by these strings, so renaming one means changing it here too.
LUMO_COMPARE("BM_SileroDetector", "BM_BareOnnxRuntime", lumo::bench::time_at_most(2));

}  // namespace lumo::voice::audio
