/*
 * Looks up libpulse's functions by name at run time, so that the sound code can reach them through
 * one table. loaded() runs load_pulse() on its first call and keeps the outcome, good or bad. The
 * two public functions sit on top of it: pulse_library() reports a failed load as an error, while
 * pulse() takes success for granted and asserts it. A caller therefore has to see pulse_library()
 * succeed before it uses pulse(), as PulseLoop::connect does.
 */
#include "platform/detail/PulseLibrary.h"

#include "base/Assert.h"
#include "platform/SharedLibrary.h"

#include <fmt/format.h>

namespace lumo::platform::detail {

namespace {

// The soname this build's headers belong to.
constexpr std::string_view kPulseSoname = "libpulse.so.0";

// All or nothing: the first name that can't be bound ends the load with its error, so a libpulse
// that lacks one of these functions counts as no library at all, even for a caller that would not
// have used it.
Result<PulseLibrary> load_pulse() {
  const SharedLibrary library = TRY(SharedLibrary::open_system(kPulseSoname));
  // Entries start out null, so a field added to the table without a bind line below would stay
  // null and crash at its first call.
  PulseLibrary pulse{};
  // Names and fields are paired by hand. A field's type comes from the header, but the compiler
  // can't see whether the string names that same function.
  TRY(library.bind("pa_channel_map_init_extend", pulse.channel_map_init_extend));
  TRY(library.bind("pa_context_connect", pulse.context_connect));
  TRY(library.bind("pa_context_disconnect", pulse.context_disconnect));
  TRY(library.bind("pa_context_errno", pulse.context_errno));
  TRY(library.bind("pa_context_get_module_info", pulse.context_get_module_info));
  TRY(library.bind("pa_context_get_server_info", pulse.context_get_server_info));
  TRY(library.bind("pa_context_get_sink_info_by_index", pulse.context_get_sink_info_by_index));
  TRY(library.bind("pa_context_get_sink_info_by_name", pulse.context_get_sink_info_by_name));
  TRY(library.bind("pa_context_get_sink_info_list", pulse.context_get_sink_info_list));
  TRY(library.bind("pa_context_get_source_info_by_index", pulse.context_get_source_info_by_index));
  TRY(library.bind("pa_context_get_source_info_by_name", pulse.context_get_source_info_by_name));
  TRY(library.bind("pa_context_get_source_info_list", pulse.context_get_source_info_list));
  TRY(library.bind("pa_context_get_state", pulse.context_get_state));
  TRY(library.bind("pa_context_new_with_proplist", pulse.context_new_with_proplist));
  TRY(library.bind("pa_context_rttime_new", pulse.context_rttime_new));
  TRY(library.bind("pa_context_set_state_callback", pulse.context_set_state_callback));
  TRY(library.bind("pa_context_set_subscribe_callback", pulse.context_set_subscribe_callback));
  TRY(library.bind("pa_context_subscribe", pulse.context_subscribe));
  TRY(library.bind("pa_context_unref", pulse.context_unref));
  TRY(library.bind("pa_cvolume_avg", pulse.cvolume_avg));
  TRY(library.bind("pa_cvolume_valid", pulse.cvolume_valid));
  TRY(library.bind("pa_frame_size", pulse.frame_size));
  TRY(library.bind("pa_operation_cancel", pulse.operation_cancel));
  TRY(library.bind("pa_operation_get_state", pulse.operation_get_state));
  TRY(library.bind("pa_operation_unref", pulse.operation_unref));
  TRY(library.bind("pa_proplist_free", pulse.proplist_free));
  TRY(library.bind("pa_proplist_gets", pulse.proplist_gets));
  TRY(library.bind("pa_proplist_new", pulse.proplist_new));
  TRY(library.bind("pa_proplist_sets", pulse.proplist_sets));
  TRY(library.bind("pa_rtclock_now", pulse.rtclock_now));
  TRY(library.bind("pa_sample_size", pulse.sample_size));
  TRY(library.bind("pa_sample_spec_valid", pulse.sample_spec_valid));
  TRY(library.bind("pa_stream_begin_write", pulse.stream_begin_write));
  TRY(library.bind("pa_stream_cancel_write", pulse.stream_cancel_write));
  TRY(library.bind("pa_stream_connect_playback", pulse.stream_connect_playback));
  TRY(library.bind("pa_stream_connect_record", pulse.stream_connect_record));
  TRY(library.bind("pa_stream_cork", pulse.stream_cork));
  TRY(library.bind("pa_stream_disconnect", pulse.stream_disconnect));
  TRY(library.bind("pa_stream_drop", pulse.stream_drop));
  TRY(library.bind("pa_stream_get_buffer_attr", pulse.stream_get_buffer_attr));
  TRY(library.bind("pa_stream_get_latency", pulse.stream_get_latency));
  TRY(library.bind("pa_stream_get_state", pulse.stream_get_state));
  TRY(library.bind("pa_stream_new", pulse.stream_new));
  TRY(library.bind("pa_stream_peek", pulse.stream_peek));
  TRY(library.bind("pa_stream_readable_size", pulse.stream_readable_size));
  TRY(library.bind("pa_stream_set_overflow_callback", pulse.stream_set_overflow_callback));
  TRY(library.bind("pa_stream_set_read_callback", pulse.stream_set_read_callback));
  TRY(library.bind("pa_stream_set_state_callback", pulse.stream_set_state_callback));
  TRY(library.bind("pa_stream_set_underflow_callback", pulse.stream_set_underflow_callback));
  TRY(library.bind("pa_stream_set_write_callback", pulse.stream_set_write_callback));
  TRY(library.bind("pa_stream_unref", pulse.stream_unref));
  TRY(library.bind("pa_stream_writable_size", pulse.stream_writable_size));
  TRY(library.bind("pa_stream_write", pulse.stream_write));
  TRY(library.bind("pa_strerror", pulse.strerror));
  TRY(library.bind("pa_threaded_mainloop_free", pulse.threaded_mainloop_free));
  TRY(library.bind("pa_threaded_mainloop_get_api", pulse.threaded_mainloop_get_api));
  TRY(library.bind("pa_threaded_mainloop_in_thread", pulse.threaded_mainloop_in_thread));
  TRY(library.bind("pa_threaded_mainloop_lock", pulse.threaded_mainloop_lock));
  TRY(library.bind("pa_threaded_mainloop_new", pulse.threaded_mainloop_new));
  TRY(library.bind("pa_threaded_mainloop_set_name", pulse.threaded_mainloop_set_name));
  TRY(library.bind("pa_threaded_mainloop_signal", pulse.threaded_mainloop_signal));
  TRY(library.bind("pa_threaded_mainloop_start", pulse.threaded_mainloop_start));
  TRY(library.bind("pa_threaded_mainloop_stop", pulse.threaded_mainloop_stop));
  TRY(library.bind("pa_threaded_mainloop_unlock", pulse.threaded_mainloop_unlock));
  TRY(library.bind("pa_threaded_mainloop_wait", pulse.threaded_mainloop_wait));
  return pulse;
}

// Gives both functions below the same copy and the same outcome. A failed load is kept like a good
// one, so installing the library while the program runs changes nothing until the next start.
const Result<PulseLibrary>& loaded() {
  // The process's one copy, set once under the initialisation's own lock and never changed after.
  static const Result<PulseLibrary> library = load_pulse();
  return library;
}

}  // namespace

// The pointer leads into the static copy: callers may keep it while the process runs and must not
// free it.
Result<const PulseLibrary*> pulse_library() {
  const Result<PulseLibrary>& library = loaded();
  if (!library)
    return Error(fmt::format("Can't load the sound server's library: {}", library.error().message()));
  return &*library;
}

// A call that comes first performs the load itself, so the assertion fails only when no usable
// library was found. With no way to return an error, that case has to be met through
// pulse_library() beforehand.
const PulseLibrary& pulse() {
  const Result<PulseLibrary>& library = loaded();
  LUMO_ASSERT(library.has_value(), "the sound server's library is used before a connection loaded it");
  return *library;
}

}  // namespace lumo::platform::detail
