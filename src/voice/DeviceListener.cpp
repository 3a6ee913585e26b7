#include "voice/DeviceListener.h"

#include "base/DebugText.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "store/EventSink.h"
#include "store/WatchEventLoop.h"
#include "voice/DeviceVoiceSettings.h"
#include "voice/audio/DeviceChoice.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice {

namespace {

using namespace std::chrono_literals;

// A group is due 300 ms after its latest notice and no later than 1 s after its first.
constexpr store::DebounceTimes kDebounce{300ms, 1000ms};

// None, or Some("…") with the name quoted and escaped.
std::string optional_name(const std::optional<std::string>& name) {
  if (!name) return "None";
  std::string text = "Some(";
  base::append_debug_quoted(text, *name);
  text += ")";
  return text;
}

}  // namespace

std::string_view audio_device_change_name(AudioDeviceChange change) {
  switch (change) {
    case AudioDeviceChange::List: return "List";
    case AudioDeviceChange::DefaultInput: return "DefaultInput";
    case AudioDeviceChange::DefaultOutput: return "DefaultOutput";
    case AudioDeviceChange::OutputProperty: break;
  }
  return "OutputProperty";
}

bool is_speaker_endpoint(std::string_view id, std::string_view speaker_id) {
  return !speaker_id.empty() && base::equals_ignoring_ascii_case(id, speaker_id);
}

std::optional<AudioDeviceChange> device_change_of_notice(platform::AudioDeviceNotice notice, std::string_view device_id,
                                                         std::string_view speaker_id) {
  switch (notice) {
    case platform::AudioDeviceNotice::List: return AudioDeviceChange::List;
    case platform::AudioDeviceNotice::DefaultInput: return AudioDeviceChange::DefaultInput;
    case platform::AudioDeviceNotice::DefaultOutput: return AudioDeviceChange::DefaultOutput;
    case platform::AudioDeviceNotice::DeviceProperty:
      if (is_speaker_endpoint(device_id, speaker_id)) return AudioDeviceChange::OutputProperty;
      return std::nullopt;
  }
  return std::nullopt;
}

DeviceListener::DeviceListener(Context context) : m_context(std::move(context)) {}

DeviceListener::~DeviceListener() {
  {
    std::lock_guard guard(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  // The listener thread drops the watch and the queue's sending end as it ends, which closes the
  // queue and so ends the debounce thread.
  if (m_listener.joinable()) m_listener.join();
  if (m_debounce.joinable()) m_debounce.join();
}

void DeviceListener::start_audio_device_watch() {
  if (m_started.exchange(true)) return;
  // The debounce runs over one key, "a device changed", so that a burst of notices of several
  // kinds (a device added, then made the default) is one group once the burst has been quiet for
  // 300 ms; the kinds of the group are gathered beside it.
  auto [sender, queue] = store::make_watch_queue<std::uint8_t>();
  m_debounce = base::spawn_named(
      "lumo-audio-batch",
      [this, queue = queue] {
        store::watch_event_loop<std::uint8_t>(*queue, m_context.clock, kDebounce, [this](const std::vector<std::uint8_t>&) {
          const std::uint8_t kinds = m_pending_kinds.exchange(0);
          std::vector<AudioDeviceChange> batch;
          for (std::uint8_t kind = 0; kind < 4; ++kind)
            if (kinds & (1u << kind)) batch.push_back(static_cast<AudioDeviceChange>(kind));
          // A notice whose kind went with the group before: its key alone is left.
          if (!batch.empty()) on_audio_devices_changed(batch);
        });
      },
      m_context.log);
  m_listener = base::spawn_named(
      "lumo-audio-notices",
      [this, sender = std::move(sender)]() mutable {
        std::optional<store::WatchSender<std::uint8_t>> end(std::move(sender));
        // The notices arrive on the sound server's own thread: they only look at the speaker in use
        // and queue a change, never calling back into the layer.
        auto watch = m_context.audio.watch_devices([this, send = *end](platform::AudioDeviceNotice notice,
                                                                       std::string_view id) {
          const std::string speaker =
              notice == platform::AudioDeviceNotice::DeviceProperty ? m_context.settings.current_speaker_endpoint()
                                                                    : std::string();
          auto change = device_change_of_notice(notice, id, speaker);
          if (!change) return;
          m_pending_kinds.fetch_or(static_cast<std::uint8_t>(1u << static_cast<unsigned>(*change)));
          send.send(0);  // a closed queue drops it: the application is ending
        });
        // The settings of the devices found at start, once the connection is there (or is not).
        m_context.settings.apply_device_voice_settings();
        if (!watch) {
          m_context.log.line(fmt::format(
              "[audio] device listener: the sound server said {} — device changes may go unnoticed",
              watch.error().message()));
          return;
        }
        end.reset();
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping; });
        lock.unlock();
        watch->reset();
      },
      m_context.log);
}

void DeviceListener::on_audio_devices_changed(const std::vector<AudioDeviceChange>& batch) {
  const std::optional<std::string> named_input = m_context.settings.current_voice_input();
  const std::optional<DeviceVoiceProfile> applied = m_context.settings.apply_device_voice_settings();
  if (!batch.empty() && std::ranges::all_of(batch, [](AudioDeviceChange c) { return c == AudioDeviceChange::OutputProperty; }))
    return;
  m_context.audio_change_count.fetch_add(1);
  std::vector<AudioDeviceChange> kinds = batch;
  std::ranges::sort(kinds);
  std::string names;
  for (AudioDeviceChange change : kinds) {
    if (!names.empty()) names += ", ";
    names += audio_device_change_name(change);
  }
  auto holds = [&](AudioDeviceChange kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
  // The pair just applied found the chosen speaker, and the default microphone when the voice
  // names none: the sound server is asked again only for what it did not find.
  auto known = [](const std::string& name) { return name.empty() ? std::nullopt : std::optional<std::string>(name); };
  const std::optional<std::string> input = applied && !named_input
                                               ? known(applied->input.name)
                                               : audio::chosen_input_device(m_context.audio, std::nullopt);
  const std::optional<std::string> output =
      applied ? known(applied->output.name) : audio::chosen_output_device(m_context.audio, m_context.data);
  m_context.log.line(fmt::format("[audio] devices changed: [{}] → in {} · out {}", names, optional_name(input),
                                 optional_name(output)));
  const nlohmann::ordered_json payload{{"list", holds(AudioDeviceChange::List)},
                                       {"default_input", holds(AudioDeviceChange::DefaultInput)},
                                       {"default_output", holds(AudioDeviceChange::DefaultOutput)}};
  m_context.events.broadcast("lumo://audio-devices-changed", payload.dump());
}

}  // namespace lumo::voice
