// libpulse, loaded at the first connection to the sound server rather than with the program: a
// start that never reaches the sound server (a second start handing over, --version) maps none of
// its libraries. Every call of the layer's sound server code goes through this table.
#pragma once

#include "base/Result.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace lumo::platform::detail {

// The entries the layer calls, each named as libpulse's own function without its "pa_".
struct PulseLibrary {
  decltype(&::pa_channel_map_init_extend) channel_map_init_extend;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_get_module_info) context_get_module_info;
  decltype(&::pa_context_get_server_info) context_get_server_info;
  decltype(&::pa_context_get_sink_info_by_index) context_get_sink_info_by_index;
  decltype(&::pa_context_get_sink_info_by_name) context_get_sink_info_by_name;
  decltype(&::pa_context_get_sink_info_list) context_get_sink_info_list;
  decltype(&::pa_context_get_source_info_by_index) context_get_source_info_by_index;
  decltype(&::pa_context_get_source_info_by_name) context_get_source_info_by_name;
  decltype(&::pa_context_get_source_info_list) context_get_source_info_list;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_new_with_proplist) context_new_with_proplist;
  decltype(&::pa_context_rttime_new) context_rttime_new;
  decltype(&::pa_context_set_state_callback) context_set_state_callback;
  decltype(&::pa_context_set_subscribe_callback) context_set_subscribe_callback;
  decltype(&::pa_context_subscribe) context_subscribe;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_cvolume_avg) cvolume_avg;
  decltype(&::pa_cvolume_valid) cvolume_valid;
  decltype(&::pa_frame_size) frame_size;
  decltype(&::pa_operation_cancel) operation_cancel;
  decltype(&::pa_operation_get_state) operation_get_state;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_proplist_free) proplist_free;
  decltype(&::pa_proplist_gets) proplist_gets;
  decltype(&::pa_proplist_new) proplist_new;
  decltype(&::pa_proplist_sets) proplist_sets;
  decltype(&::pa_rtclock_now) rtclock_now;
  decltype(&::pa_sample_size) sample_size;
  decltype(&::pa_sample_spec_valid) sample_spec_valid;
  decltype(&::pa_stream_begin_write) stream_begin_write;
  decltype(&::pa_stream_cancel_write) stream_cancel_write;
  decltype(&::pa_stream_connect_playback) stream_connect_playback;
  decltype(&::pa_stream_connect_record) stream_connect_record;
  decltype(&::pa_stream_cork) stream_cork;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_drop) stream_drop;
  decltype(&::pa_stream_get_buffer_attr) stream_get_buffer_attr;
  decltype(&::pa_stream_get_latency) stream_get_latency;
  decltype(&::pa_stream_get_state) stream_get_state;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_peek) stream_peek;
  decltype(&::pa_stream_readable_size) stream_readable_size;
  decltype(&::pa_stream_set_overflow_callback) stream_set_overflow_callback;
  decltype(&::pa_stream_set_read_callback) stream_set_read_callback;
  decltype(&::pa_stream_set_state_callback) stream_set_state_callback;
  decltype(&::pa_stream_set_underflow_callback) stream_set_underflow_callback;
  decltype(&::pa_stream_set_write_callback) stream_set_write_callback;
  decltype(&::pa_stream_unref) stream_unref;
  decltype(&::pa_stream_writable_size) stream_writable_size;
  decltype(&::pa_stream_write) stream_write;
  decltype(&::pa_strerror) strerror;
  decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free;
  decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api;
  decltype(&::pa_threaded_mainloop_in_thread) threaded_mainloop_in_thread;
  decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock;
  decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new;
  decltype(&::pa_threaded_mainloop_set_name) threaded_mainloop_set_name;
  decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal;
  decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start;
  decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop;
  decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
  decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait;
};

// Loads libpulse once for the process; fails, every time, when the system has none that works.
Result<const PulseLibrary*> pulse_library();
// The loaded library: only for code that runs once a connection exists (PulseLoop::connect
// loads it before it makes anything).
const PulseLibrary& pulse();

}  // namespace lumo::platform::detail
