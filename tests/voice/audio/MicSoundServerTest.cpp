// The microphone pipeline on a real, private PulseAudio: it opens the virtual microphone and hears
// what is played into it, reopens after the source is removed mid-stream, tells the user once when
// there is no microphone at all, refuses a source in a sample format it can't take, and its threads
// end when the voice stops.
#include "voice/audio/MicPipeline.h"

#include "Eventually.h"
#include "FakeAudio.h"
#include "Matchers.h"
#include "MicRig.h"
#include "SoundServerSuite.h"
#include "TestSpeech.h"
#include "base/Text.h"
#include "base/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumo::voice::audio {
namespace {

using namespace std::chrono_literals;

// What the stand-in worker heard: every block's samples, per worker started.
struct Heard {
  std::mutex mutex;
  std::vector<std::vector<float>> per_worker;
  std::vector<std::shared_ptr<MicWorkerProgress>> progress;

  std::size_t workers() {
    std::lock_guard lock(mutex);
    return per_worker.size();
  }
  std::uint64_t blocks_of_last() {
    std::lock_guard lock(mutex);
    return progress.empty() ? 0 : progress.back()->blocks_handled.load();
  }
  std::vector<float> samples_of_last() {
    std::lock_guard lock(mutex);
    return per_worker.empty() ? std::vector<float>{} : per_worker.back();
  }
  // Every worker started has left its loop (it writes here until then).
  bool all_gone() {
    std::lock_guard lock(mutex);
    return std::all_of(progress.begin(), progress.end(), [](const auto& p) { return p->gone.load(); });
  }
};

void listen_with(testing::MicRig& rig, Heard& heard) {
  rig.sides.start_worker = [&heard, &log = rig.log](MicWorkerRequest request) {
    StartedMicWorker started{std::nullopt, std::make_shared<MicBlockQueue>(kMicBlockQueueCapacity)};
    std::size_t index;
    {
      std::lock_guard lock(heard.mutex);
      index = heard.per_worker.size();
      heard.per_worker.emplace_back();
      heard.progress.push_back(request.progress);
    }
    started.thread = base::spawn_named(
        "voice-mic",
        [queue = started.queue, progress = request.progress, &heard, index] {
          while (std::optional<MicBlock> block = queue->recv()) {
            std::lock_guard lock(heard.mutex);
            auto& samples = heard.per_worker[index];
            samples.insert(samples.end(), block->samples.begin(), block->samples.end());
            progress->blocks_handled.store(block->sequence);
          }
          progress->mark_gone();
        },
        log);
    return started;
  };
}

class MicSoundServerTest : public testing::SoundServerSuite {
 protected:
  // Runs the pipeline on its own thread until `stop_pipeline`.
  void start_pipeline(testing::MicRig& rig) {
    m_context.emplace(rig.context());
    m_thread = std::thread([this] { mic_pipeline_thread(*m_context); });
  }
  void stop_pipeline(testing::MicRig& rig) {
    rig.stop = true;
    wake_mic_thread(rig.wake);
    m_thread.join();
    EXPECT_EQ(rig.shared.live_pipelines.load(), 0U) << "the pipeline ended";
  }

  Result<std::uint32_t> vmic_module() {
    std::string modules = TRY(s_server->pactl({"list", "short", "modules"}));
    for (std::string_view line : base::split_lines(modules))
      if (line.find("source_name=vmic") != std::string_view::npos)
        return static_cast<std::uint32_t>(std::stoul(std::string(line.substr(0, line.find('\t')))));
    return Error("no vmic module");
  }

  std::optional<MicPipelineContext> m_context;
  std::thread m_thread;
};

TEST_F(MicSoundServerTest, TheMicOpensOnTheVirtualMicAndHearsWhatIsPlayedIntoIt) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto wav, speech.speech("Hello Lumo, please open the project and run the tests."));
  ASSIGN_OR_FAIL(auto played, testing::read_wav(wav));

  testing::MicRig rig(*m_audio, base::Clock::system());
  Heard heard;
  listen_with(rig, heard);
  start_pipeline(rig);
  ASSERT_TRUE(testing::eventually([&] { return heard.blocks_of_last() >= 5; }))
      << "blocks arrive from vmic";
  EXPECT_EQ(rig.count_logged_starting("[voice] mic open (PulseAudio) in "), 1U);
  EXPECT_EQ(rig.count_logged_starting("[voice] mic VirtualMic: 16000 Hz · 1 ch · I16 · period "), 1U);
  EXPECT_EQ(rig.count_logged_starting("[voice-play] mic thread: real-time priority "), 1U)
      << "the capture thread asks for real-time scheduling once";

  ASSERT_THAT(s_server->play_into_mic(wav), testing::IsOk());
  double correlation = 0;
  EXPECT_TRUE(testing::eventually(
      [&] {
        correlation = testing::aligned_correlation(played.samples, heard.samples_of_last());
        return correlation > 0.99;
      }))
      << "correlation " << correlation;
  stop_pipeline(rig);
  EXPECT_EQ(rig.level.load(), 0U);
  EXPECT_TRUE(rig.shown_now().empty());
}

TEST_F(MicSoundServerTest, ASourceRemovedMidStreamIsReopenedAndNoMicAtAllIsToldOnce) {
  testing::MicRig rig(*m_audio, base::Clock::system());
  Heard heard;
  listen_with(rig, heard);
  start_pipeline(rig);
  ASSERT_TRUE(testing::eventually([&] { return heard.blocks_of_last() >= 5; }));

  ASSIGN_OR_FAIL(std::uint32_t module, vmic_module());
  ASSERT_THAT(s_server->unload_module(module), testing::IsOk());
  const std::string no_mic(mic_problem_text(MicProblem::NoMicrophone));
  ASSERT_TRUE(testing::eventually([&] { return !rig.shown_now().empty(); }));
  EXPECT_TRUE(rig.logged("[voice] the mic stream stopped (device removed, changed or taken) — reopening"));
  EXPECT_EQ(rig.shown_now(), std::vector<std::string>{no_mic});

  // The microphone comes back and the devices' change notice raises the settings counter.
  ASSERT_THAT(s_server->load_module("module-remap-source",
                                    {"master=micfeed.monitor", "source_name=vmic",
                                     "source_properties=device.description=VirtualMic"}),
              testing::IsOk());
  ASSERT_THAT(s_server->pactl({"set-default-source", "vmic"}), testing::IsOk());
  rig.settings += 1;
  wake_mic_thread(rig.wake);
  ASSERT_TRUE(testing::eventually([&] { return heard.workers() >= 2 && heard.blocks_of_last() >= 5; }));
  EXPECT_EQ(rig.count_logged_starting("[voice] mic open (PulseAudio) in "), 2U);
  EXPECT_EQ(rig.shown_now(), std::vector<std::string>{no_mic}) << "told once";
  stop_pipeline(rig);
}

TEST_F(MicSoundServerTest, ASourceInASampleFormatTheMicCantTakeIsRefused) {
  ASSIGN_OR_FAIL(std::uint32_t module,
                 s_server->load_module("module-remap-source", {"master=micfeed.monitor", "source_name=ulawmic",
                                                               "format=ulaw", "source_properties=device.description=UlawMic"}));
  testing::MicRig rig(*m_audio, base::Clock::system());
  rig.input_device = "UlawMic";
  start_pipeline(rig);
  ASSERT_TRUE(testing::eventually([&] { return !rig.shown_now().empty(); }));
  stop_pipeline(rig);
  EXPECT_TRUE(rig.logged("[voice] the mic didn't open: host supplied incorrect sample type"));
  EXPECT_EQ(rig.shown_now(), std::vector<std::string>{std::string(mic_problem_text(MicProblem::MicFailed))});
  ASSERT_THAT(s_server->unload_module(module), testing::IsOk());
}

// Where no sound server answers, the WAV-file layer stands in: a 48 kHz stereo float microphone
// reaches the worker as the mono mean of its channels.
TEST(MicFakeAudio, AStereoFloatMicIsHeardAsItsMonoMean) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto wav, speech.speech("Hello Lumo, run the tests.", 48000, 2));
  ASSIGN_OR_FAIL(auto played, testing::read_wav(wav));
  std::vector<float> mono(played.samples.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (played.samples[2 * i] + played.samples[2 * i + 1]) / 2;

  testing::CaptureLogger layer_log;
  // Paced as a device would be: back to back it could outrun the worker and drop blocks.
  testing::FakeAudio fake(layer_log, testing::FakePace::RealTime);
  testing::FakeDevice mic;
  mic.device = {"fake-mic", "Fake Mic", "Fake Mic", platform::AudioDirection::Capture};
  fake.add_device(mic);
  fake.set_capture_source("fake-mic", {wav, std::nullopt});

  testing::MicRig rig(fake, base::Clock::system());
  Heard heard;
  listen_with(rig, heard);
  auto context = rig.context();
  std::thread thread([&] { mic_pipeline_thread(context); });
  double correlation = 0;
  EXPECT_TRUE(testing::eventually(
      [&] {
        correlation = testing::aligned_correlation(mono, heard.samples_of_last());
        return correlation > 0.999;
      }))
      << "correlation " << correlation << ", blocks dropped " << rig.figures.dropped_blocks.load();
  rig.stop = true;
  wake_mic_thread(rig.wake);
  thread.join();
  // The stand-in worker writes into `heard` until it ends, which it must once the capture is gone.
  EXPECT_TRUE(testing::eventually([&] { return heard.all_gone(); }))
      << "the worker ends after the pipeline";
  EXPECT_EQ(rig.count_logged_starting("[voice] mic Fake Mic: 48000 Hz · 2 ch · F32 · period "), 1U);
}

}  // namespace
}  // namespace lumo::voice::audio
