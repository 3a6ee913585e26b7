/*
 * Turns libpulse's asynchronous interface into blocking queries and change notices. A query takes
 * the main loop's lock, starts an operation with a callback and a result struct on its own stack,
 * and sleeps in finish() until the loop's thread has run the callback and signalled. Change events
 * travel the other way: on_event() runs on the loop's thread, asks the server for details without
 * waiting, and dispatch() passes the answer to the watches. The lock guards the context, the
 * watches and the remembered defaults, and blocking waits are refused on the loop's own thread,
 * since that thread has to deliver the answer.
 */
#include "platform/detail/PulseLoop.h"

#include "base/Assert.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <cstring>

namespace lumo::platform::detail {

namespace {

// Carries no state itself: it only wakes connect() or finish(), which read the context's or
// operation's state again.
void on_context_state(pa_context*, void* data) { static_cast<PulseLoop*>(data)->signal(); }

// Marks the deadline of wait_until() as passed. It runs on the loop's thread with the lock held,
// as does the waiter's test of the flag, so a plain bool is enough.
void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* state = static_cast<std::pair<const PulseLoop*, bool>*>(data);
  state->second = true;
  state->first->signal();
}

// A missing list and a missing property both read as empty text.
std::string prop_text(const pa_proplist* props, const char* key) {
  const char* value = props ? pulse().proplist_gets(props, key) : nullptr;
  return value ? value : "";
}

// PA_VOLUME_NORM is 100 %, so an average of half that value gives 0.5, and a device amplified
// beyond 100 % gives more than 1. An invalid volume counts as 0.
float mean_volume(const pa_cvolume& volume) {
  if (!pulse().cvolume_valid(&volume)) return 0;
  return static_cast<float>(pulse().cvolume_avg(&volume)) / static_cast<float>(PA_VOLUME_NORM);
}

// Serves sources and sinks alike, because libpulse gives these fields the same names in both
// structs. The texts are copied since libpulse's own are valid only during the callback. The
// monitor flag stays false here; on_source_info sets it.
template <class Info>
PulseDevice pulse_device_of(const Info& info, AudioDirection direction) {
  PulseDevice device;
  device.name = info.name ? info.name : "";
  device.description = info.description ? info.description : "";
  device.product = prop_text(info.proplist, PA_PROP_DEVICE_PRODUCT_NAME);
  device.direction = direction;
  device.owner_module = info.owner_module;
  device.spec = info.sample_spec;
  device.volume = mean_volume(info.volume);
  device.bus = prop_text(info.proplist, PA_PROP_DEVICE_BUS);
  device.form_factor = prop_text(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  device.device_class = prop_text(info.proplist, PA_PROP_DEVICE_CLASS);
  return device;
}

// Lives on the stack of list() or find() and is filled on the loop's thread while that caller
// sleeps in finish().
struct DeviceQuery {
  const PulseLoop* loop = nullptr;
  std::vector<PulseDevice> devices;
  bool done = false;
};

// Called once per source and then once more with a non-zero eol and no source. A negative eol
// reports an error, such as an unknown name, and ends the query too, which leaves the devices
// empty for find().
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<DeviceQuery*>(data);
  if (eol != 0 || !info) {
    query->done = true;
    query->loop->signal();
    return;
  }
  PulseDevice device = pulse_device_of(*info, AudioDirection::Capture);
  device.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  query->devices.push_back(std::move(device));
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* query = static_cast<DeviceQuery*>(data);
  if (eol != 0 || !info) {
    query->done = true;
    query->loop->signal();
    return;
  }
  query->devices.push_back(pulse_device_of(*info, AudioDirection::Playback));
}

struct ServerQuery {
  const PulseLoop* loop = nullptr;
  PulseLoop::Defaults defaults;
};

PulseLoop::Defaults defaults_of(const pa_server_info& info) {
  return {info.default_sink_name ? info.default_sink_name : "", info.default_source_name ? info.default_source_name : ""};
}

// The server's info is null when the request failed; the defaults then stay empty.
void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<ServerQuery*>(data);
  if (info) query->defaults = defaults_of(*info);
  query->loop->signal();
}

// Under the loop's lock.
Result<PulseLoop::Defaults> read_defaults(const PulseLoop& loop) {
  ServerQuery query{&loop, {}};
  TRY(loop.finish(pulse().context_get_server_info(loop.context(), on_server_info, &query),
                  "Reading the default devices"));
  return query.defaults;
}

struct ModuleQuery {
  const PulseLoop* loop = nullptr;
  std::string name;
};

// The call that ends the list signals as well as the one with the module. The extra wake does no
// harm, because wait_until() tests its condition again.
void on_module_info(pa_context*, const pa_module_info* info, int eol, void* data) {
  auto* query = static_cast<ModuleQuery*>(data);
  if (eol == 0 && info && info->name) query->name = info->name;
  query->loop->signal();
}

void on_success(pa_context*, int, void* data) { static_cast<PulseLoop*>(data)->signal(); }

}  // namespace

base::ErrorKind pulse_error_kind(int pulse_error) {
  switch (pulse_error) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return base::ErrorKind::PermissionDenied;
    case PA_ERR_NOENTITY:
      return base::ErrorKind::NotFound;
    case PA_ERR_BUSY:
      return base::ErrorKind::Busy;
    default:
      return base::ErrorKind::Other;
  }
}

// Keeps the raw libpulse code in the error beside the text and the kind. The text comes from the
// library, so it must be loaded by now.
Error pulse_error(std::string sentence, int pulse_error) {
  return Error(sentence + ": " + pulse().strerror(pulse_error), pulse_error_kind(pulse_error), pulse_error);
}

// Only little-endian layouts are known. Packed 24-bit samples (three bytes each) come out as
// Unknown; the 24-bit case here is the one stored in four bytes.
SampleFormat sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_FLOAT32LE:
      return SampleFormat::F32;
    case PA_SAMPLE_S16LE:
      return SampleFormat::I16;
    case PA_SAMPLE_S24_32LE:
      return SampleFormat::I24In32;
    case PA_SAMPLE_S32LE:
      return SampleFormat::I32;
    default:
      return SampleFormat::Unknown;
  }
}

std::optional<pa_sample_format_t> pulse_format_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I24In32:
      return PA_SAMPLE_S24_32LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::U16:
    case SampleFormat::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

// libpulse forbids taking this lock from the loop's own thread. m_locked remembers which case
// applied, so that the destructor releases only what was taken here.
PulseLoop::Lock::Lock(const PulseLoop& loop)
    : m_mainloop(loop.m_mainloop), m_locked(!pulse().threaded_mainloop_in_thread(loop.m_mainloop)) {
  if (m_locked) pulse().threaded_mainloop_lock(m_mainloop);
}

PulseLoop::Lock::~Lock() {
  if (m_locked) pulse().threaded_mainloop_unlock(m_mainloop);
}

// Each early return drops the only pointer to the loop, so the destructor cleans up whatever was
// made so far, with or without a context.
Result<std::shared_ptr<PulseLoop>> PulseLoop::connect(std::chrono::milliseconds limit) {
  // Before the loop is made: its end calls into the library too.
  TRY(pulse_library());
  std::shared_ptr<PulseLoop> loop(new PulseLoop());
  loop->m_mainloop = pulse().threaded_mainloop_new();
  if (!loop->m_mainloop) return Error("Can't make the sound server's main loop.");
  pulse().threaded_mainloop_set_name(loop->m_mainloop, "voice-pulse");
  pa_proplist* props = pulse().proplist_new();
  pulse().proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lumo");
  pulse().proplist_sets(props, PA_PROP_APPLICATION_ID, "lumo");
  loop->m_context =
      pulse().context_new_with_proplist(pulse().threaded_mainloop_get_api(loop->m_mainloop), "Lumo", props);
  pulse().proplist_free(props);
  if (!loop->m_context) return Error("Can't make the sound server's connection.");
  pulse().context_set_state_callback(loop->m_context, on_context_state, loop.get());
  pulse().context_set_subscribe_callback(
      loop->m_context,
      [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
        static_cast<PulseLoop*>(data)->on_event(type, index);
      },
      loop.get());
  // No autospawn: a sound server the layer started itself would outlive the application.
  if (pulse().context_connect(loop->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return loop->last_error("Can't reach the sound server");
  // Until this call no loop thread exists, which is why the setup above needs no lock. The
  // callbacks are already in place, so no state change is missed.
  if (pulse().threaded_mainloop_start(loop->m_mainloop) < 0)
    return Error("Can't start the sound server's main loop.");
  // Declared after the loop so that it is released first: on a failed return the destructor stops
  // the loop's thread, which must not happen with the lock held.
  Lock lock(*loop);
  // Also true once the context has failed, so a refused connection ends the wait at once instead
  // of using up the limit. The state is therefore checked again after the wait.
  auto settled = [&] {
    return !PA_CONTEXT_IS_GOOD(pulse().context_get_state(loop->m_context)) ||
           pulse().context_get_state(loop->m_context) == PA_CONTEXT_READY;
  };
  TRY(loop->wait_until(settled, limit, "The sound server did not answer within " +
                                           std::to_string(limit.count() / 1000) + " s"));
  if (pulse().context_get_state(loop->m_context) != PA_CONTEXT_READY)
    return loop->last_error("Can't reach the sound server");
  return loop;
}

PulseLoop::~PulseLoop() {
  if (!m_mainloop) return;
  LUMO_ASSERT(!pulse().threaded_mainloop_in_thread(m_mainloop),
              "the sound server's loop is released on its own thread");
  // Stopping joins the loop's thread, so nothing below races a callback.
  pulse().threaded_mainloop_stop(m_mainloop);
  if (m_context) {
    // Disconnecting changes the context's state, so the callbacks are removed first; otherwise one
    // would be called with this half-destroyed object.
    pulse().context_set_state_callback(m_context, nullptr, nullptr);
    pulse().context_set_subscribe_callback(m_context, nullptr, nullptr);
    pulse().context_disconnect(m_context);
    pulse().context_unref(m_context);
  }
  pulse().threaded_mainloop_free(m_mainloop);
}

bool PulseLoop::in_loop_thread() const {
  return pulse().threaded_mainloop_in_thread(m_mainloop) != 0;
}

bool PulseLoop::connected() const {
  Lock lock(*this);
  return PA_CONTEXT_IS_GOOD(pulse().context_get_state(m_context));
}

// The 0 means the loop's thread does not pause until a waiter has reacted. Waiters go on once the
// lock is free.
void PulseLoop::signal() const {
  pulse().threaded_mainloop_signal(m_mainloop, 0);
}

Result<void> PulseLoop::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                                   std::string_view what) const {
  // Tested before the thread check, so a condition that already holds succeeds even inside a
  // callback.
  if (done()) return {};
  if (in_loop_thread())
    return Error(std::string(what) + ": the sound server's own thread can't wait for the server.");
  std::pair<const PulseLoop*, bool> timer_state{this, false};
  // The deadline is in microseconds on libpulse's monotonic clock: a limit of 5000 ms lies
  // 5,000,000 µs ahead.
  pa_time_event* timer = pulse().context_rttime_new(
      m_context, pulse().rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC, on_timer,
      &timer_state);
  // Waiting gives up the lock while asleep, which lets the callbacks run. A wake may be meant for
  // another waiter, hence the loop.
  while (!done() && !timer_state.second)
    pulse().threaded_mainloop_wait(m_mainloop);
  // Must happen before returning, because the timer points at timer_state on this stack.
  if (timer) pulse().threaded_mainloop_get_api(m_mainloop)->time_free(timer);
  // An answer that arrives together with the timeout still counts as success.
  if (done()) return {};
  return Error(std::string(what) + ".", base::ErrorKind::TimedOut);
}

// The operation's state decides, not the callback's signal, so a query can get several callbacks
// before it counts as finished.
Result<void> PulseLoop::finish(pa_operation* operation, std::string_view what) const {
  if (!operation) return last_error(std::string(what) + " failed");
  Result<void> waited =
      wait_until([&] { return pulse().operation_get_state(operation) != PA_OPERATION_RUNNING; },
                 k_answer_limit, std::string(what) + " got no answer from the sound server");
  // A cancelled operation never calls back, so the query's state on the caller's stack is safe.
  if (!waited) pulse().operation_cancel(operation);
  pulse().operation_unref(operation);
  return waited;
}

Error PulseLoop::last_error(std::string sentence) const {
  return pulse_error(std::move(sentence), pulse().context_errno(m_context));
}

Result<std::vector<PulseDevice>> PulseLoop::list(AudioDirection direction) {
  Lock lock(*this);
  DeviceQuery query{this, {}, false};
  pa_operation* operation = direction == AudioDirection::Capture
                                ? pulse().context_get_source_info_list(m_context, on_source_info, &query)
                                : pulse().context_get_sink_info_list(m_context, on_sink_info, &query);
  TRY(finish(operation, direction == AudioDirection::Capture ? "Listing the microphones" : "Listing the speakers"));
  // A member of a local is not moved implicitly; without std::move the whole list would be copied.
  return std::move(query.devices);
}

Result<std::optional<PulseDevice>> PulseLoop::find(AudioDirection direction, const std::string& name) {
  Lock lock(*this);
  DeviceQuery query{this, {}, false};
  pa_operation* operation =
      direction == AudioDirection::Capture
          ? pulse().context_get_source_info_by_name(m_context, name.c_str(), on_source_info, &query)
          : pulse().context_get_sink_info_by_name(m_context, name.c_str(), on_sink_info, &query);
  TRY(finish(operation, "Reading the device " + name));
  if (query.devices.empty()) return std::optional<PulseDevice>();
  return std::optional<PulseDevice>(std::move(query.devices.front()));
}

Result<PulseLoop::Defaults> PulseLoop::defaults() {
  Lock lock(*this);
  return read_defaults(*this);
}

std::string PulseLoop::module_name(std::uint32_t index) {
  // A device that no module owns carries this index, so there is nothing to ask the server.
  if (index == PA_INVALID_INDEX) return "";
  Lock lock(*this);
  ModuleQuery query{this, {}};
  if (!finish(pulse().context_get_module_info(m_context, index, on_module_info, &query), "Reading a module"))
    return "";  // an unreadable module counts as none: the caller falls back to the device's own properties
  return query.name;
}

// The first watch has to wait for the server and so fails when added from a callback; once
// subscribed, adding works there too.
Result<std::uint64_t> PulseLoop::add_watch(AudioNoticeCallback notice) {
  Lock lock(*this);
  if (!m_subscribed) {
    // Read before subscribing, so that the first server event has names to compare with. The flag
    // is set only after both steps succeed, so a failed first watch leaves the next one to try
    // again.
    m_defaults = TRY(read_defaults(*this));
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    TRY(finish(pulse().context_subscribe(m_context, mask, on_success, this),
               "Subscribing to device changes"));
    m_subscribed = true;
  }
  // Ids count up from 1 and are not reused, so removing a watch twice can't hit a newer one.
  std::uint64_t id = m_next_watch++;
  m_watches.emplace(id, std::make_shared<AudioNoticeCallback>(std::move(notice)));
  return id;
}

// Callbacks run with the lock held, so from another thread this waits for a running one to end. An
// unknown id is ignored.
void PulseLoop::remove_watch(std::uint64_t id) {
  Lock lock(*this);
  m_watches.erase(id);
}

// On the loop's thread. A callback may remove watches (its own included), so each is looked up
// again before it is called and held while it runs.
void PulseLoop::dispatch(AudioDeviceNotice notice, std::string_view id) {
  // The ids are copied because a callback that erases its own entry would break iteration over the
  // map. A watch added meanwhile does not get this notice.
  std::vector<std::uint64_t> ids;
  for (const auto& [watch_id, callback] : m_watches) ids.push_back(watch_id);
  for (std::uint64_t watch_id : ids) {
    auto found = m_watches.find(watch_id);
    if (found == m_watches.end()) continue;
    std::shared_ptr<AudioNoticeCallback> callback = found->second;
    (*callback)(notice, id);
  }
}

// The type packs what the event is about (facility) and what happened to it (kind) into one value.
// A server event does not say what changed, so the server's info is read anew and compared in
// on_server_changed().
void PulseLoop::on_event(pa_subscription_event_type_t type, std::uint32_t index) {
  auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    pa_operation* operation = pulse().context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* data) {
          static_cast<PulseLoop*>(data)->on_server_changed(info);
        },
        this);
    // Gives up only this reference; the answer still arrives. Waiting for it here is impossible,
    // as this is the loop's thread.
    if (operation) pulse().operation_unref(operation);
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
  // Devices that came or went are reported without an id. A new sink brings its monitor source
  // along, so one such event may be followed by a second List notice.
  if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
    dispatch(AudioDeviceNotice::List, "");
    return;
  }
  // A changed device is named by index; its name (the id callers know it by) takes one more ask.
  // The answer comes later on this thread; the loop's lifetime covers it (the context is freed
  // only after the loop stops).
  pa_operation* operation = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    operation = pulse().context_get_sink_info_by_index(
        m_context, index,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          // The closing call, and the error for a device that has vanished since, raise no notice.
          if (eol == 0 && info && info->name)
            static_cast<PulseLoop*>(data)->dispatch(AudioDeviceNotice::DeviceProperty, info->name);
        },
        this);
  } else {
    operation = pulse().context_get_source_info_by_index(
        m_context, index,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          // Changes to a sink's monitor source are dropped, so only real inputs raise a property
          // notice.
          if (eol == 0 && info && info->name && info->monitor_of_sink == PA_INVALID_INDEX)
            static_cast<PulseLoop*>(data)->dispatch(AudioDeviceNotice::DeviceProperty, info->name);
        },
        this);
  }
  if (operation) pulse().operation_unref(operation);
}

// Server events also come for other reasons, so a notice goes out only for a name that differs
// from the remembered one. If both changed, the input is reported before the output; a default
// that is gone is reported with an empty id.
void PulseLoop::on_server_changed(const pa_server_info* info) {
  if (!info) return;
  Defaults now = defaults_of(*info);
  if (now.source != m_defaults.source) {
    m_defaults.source = now.source;
    dispatch(AudioDeviceNotice::DefaultInput, now.source);
  }
  if (now.sink != m_defaults.sink) {
    m_defaults.sink = now.sink;
    dispatch(AudioDeviceNotice::DefaultOutput, now.sink);
  }
}

}  // namespace lumo::platform::detail
