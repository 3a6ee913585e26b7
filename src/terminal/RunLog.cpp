/*
 * Streams a run's growing log to the windows as events and reads the tail of a log on request.
 * Folder notices and direct calls both end in pump_log, which sends the bytes between the stored
 * offset and the file's present length, page by page. The offset and the reset flag live in a
 * State shared by the handle and the watcher's callback, and one mutex keeps pumps in turn.
 */
#include "terminal/RunLog.h"

#include "base/Base64.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/FileRange.h"
#include "platform/FolderWatcher.h"
#include "platform/OwnFiles.h"
#include "store/EventSink.h"
#include "terminal/RunRecords.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <optional>

namespace lumo::terminal {

// The watcher's callback holds a shared reference to this, so it stays alive as long as the
// callback does. The event sink is only referenced and must outlive both.
struct RunLogWatcher::State {
  std::filesystem::path path;
  std::string sid;
  store::EventSink& events;
  std::mutex offset_mutex;  // held through a whole pump
  std::uint64_t offset = 0;
  std::atomic<bool> reset{false};
};

namespace {

void send_run_data(RunLogWatcher::State& state, std::string_view bytes) {
  // Taking and clearing the flag in one step marks only the first event after a reset. This runs
  // with offset_mutex held, so the sink must not call back into offset() or a pump on the same
  // thread.
  const bool reset = state.reset.exchange(false);
  nlohmann::ordered_json payload{{"sid", state.sid}, {"data", base::base64_encode(bytes)}, {"reset", reset}};
  state.events.broadcast("lumo://run-data", base::compact_json(payload));
}

void pump_log(RunLogWatcher::State& state) {
  std::lock_guard guard(state.offset_mutex);
  auto file = platform::open_read_no_follow(state.path);
  if (!file) return;
  auto info = platform::open_file_info(*file);
  const std::uint64_t length = info ? info->size : 0;
  if (length < state.offset) {
    state.offset = 0;
    state.reset = true;
  }
  // The length is fixed before the loop, so bytes appended meanwhile wait for the next pump. From
  // offset 0, a log of 1,200,000 bytes goes out as 524,288, 524,288 and 151,424.
  while (state.offset < length) {
    const std::uint64_t end = std::min<std::uint64_t>(length, state.offset + kRunDataPageBytes);
    auto bytes = platform::read_file_range(*file, state.offset, end);
    // An empty read would never advance the offset, so it ends the pump; a later one resumes from
    // the same place.
    if (!bytes || bytes->empty()) return;
    state.offset += bytes->size();
    send_run_data(state, *bytes);
  }
}

}  // namespace

RunLogWatcher::RunLogWatcher(std::shared_ptr<State> state, std::unique_ptr<platform::FolderWatcher> watcher)
    : m_state(std::move(state)), m_watcher(std::move(watcher)) {}

// Defined here because destroying the unique_ptr needs the complete FolderWatcher, which the
// header only declares.
RunLogWatcher::~RunLogWatcher() = default;

std::shared_ptr<RunLogWatcher> RunLogWatcher::watch_run_log(const platform::DataFolder& data, store::EventSink& events,
                                                            std::string_view sid, std::uint64_t offset, bool reset) {
  auto path = run_log_path(data, sid);
  if (!path) return nullptr;
  auto state = std::make_shared<State>(*path, std::string(sid), events);
  state->offset = offset;
  state->reset = reset;
  // The runs folder is watched, and only changes of this log start a pump; an error or lost
  // notices start one too, since the log may have changed unseen.
  auto watcher = platform::FolderWatcher::create(
      [state, path_text = path->string()](const platform::FolderNotice& notice) {
        bool ours = notice.error || notice.rescan;
        for (std::string_view changed : notice.paths)
          ours = ours || changed == path_text;
        if (ours) pump_log(*state);
      },
      data.log());
  if (!watcher) return nullptr;
  // The log lies directly in the runs folder, so subfolders need no watching.
  if (!(*watcher)->watch(path->parent_path(), platform::Recursive::No)) return nullptr;
  std::shared_ptr<RunLogWatcher> handle(new RunLogWatcher(state, std::move(*watcher)));
  // What was written before the watch began.
  handle->pump_run_output();
  return handle;
}

void RunLogWatcher::pump_run_output() {
  pump_log(*m_state);
}

std::uint64_t RunLogWatcher::offset() const {
  // Waits for a running pump to finish, since the pump holds this mutex throughout.
  std::lock_guard guard(m_state->offset_mutex);
  return m_state->offset;
}

std::string run_log(const platform::DataFolder& data, std::string_view sid) {
  auto path = run_log_path(data, sid);
  if (!path) return "";
  auto file = platform::open_read_no_follow(*path);
  if (!file) return "";
  auto info = platform::open_file_info(*file);
  const std::uint64_t size = info ? info->size : 0;
  // The comparison keeps the unsigned subtraction from wrapping: 300,000 bytes start at 37,856,
  // while 100,000 start at 0.
  const std::uint64_t start = size >= kRunLogTailBytes ? size - kRunLogTailBytes : 0;
  // Read to the end, but never more than one tail's worth of a log that grows meanwhile.
  auto bytes = platform::read_file_range(*file, start, start + kRunLogTailBytes);
  if (!bytes) return "";
  return base::base64_encode(*bytes);
}

}  // namespace lumo::terminal
