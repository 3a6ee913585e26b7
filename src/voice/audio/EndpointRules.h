// What the voice reads of an audio endpoint's properties and the rules that turn it into words:
// the device's transport (built-in, Bluetooth, USB, HDMI ...), a speaker's output form, the
// latency allowance of slow speakers, and the short anonymous label diagnostics records name an
// endpoint by.
#pragma once

#include "platform/AudioDevices.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::audio {

// Four ASCII letters, the first in the highest byte; 0 when no transport is known.
using TransportCode = std::uint32_t;

constexpr TransportCode transport_code(const char (&letters)[5]) {
  return (static_cast<TransportCode>(static_cast<unsigned char>(letters[0])) << 24) |
         (static_cast<TransportCode>(static_cast<unsigned char>(letters[1])) << 16) |
         (static_cast<TransportCode>(static_cast<unsigned char>(letters[2])) << 8) |
         static_cast<TransportCode>(static_cast<unsigned char>(letters[3]));
}

inline constexpr TransportCode kTransportBuiltIn = transport_code("bltn");
inline constexpr TransportCode kTransportBluetooth = transport_code("blue");
inline constexpr TransportCode kTransportBluetoothLe = transport_code("blea");
inline constexpr TransportCode kTransportUsb = transport_code("usb ");
inline constexpr TransportCode kTransportHdmi = transport_code("hdmi");
inline constexpr TransportCode kTransportVirtual = transport_code("virt");

// Endpoint form factors: what a speaker or microphone is.
inline constexpr std::uint32_t kFormSpeakers = 1;
inline constexpr std::uint32_t kFormHeadphones = 3;
inline constexpr std::uint32_t kFormMicrophone = 4;
inline constexpr std::uint32_t kFormHeadset = 5;
inline constexpr std::uint32_t kFormDisplay = 9;  // an HDMI or DisplayPort display
inline constexpr std::uint32_t kFormUnknown = 10;

// The transport of a device from the enumerator that found it: a display form factor is HDMI;
// otherwise the enumerator, in any letter case, by its table ("USB", "BTHENUM", "HDAUDIO", ...).
TransportCode device_transport_code(std::string_view enumerator, bool form_factor_known, std::uint32_t form_factor);
// The same for what endpoint_properties read; 0 when nothing could be read.
TransportCode device_transport_code(const std::optional<platform::AudioEndpointProps>& props);

// "built-in", "bluetooth", "usb", "hdmi", ...; "other" for any code not in the table, 0 included.
std::string_view transport_word(TransportCode code);

// The output form of a speaker: its form factor when known and not "unknown", else what its jack
// subtype names (speaker 1, headphones 3, headset 5), else 10.
std::uint32_t classify_output_device(bool form_factor_known, std::uint32_t form_factor,
                                     const std::optional<std::string>& jack_subtype);

// Whether a device's name says it is worn: "beats" (but not a "pill" speaker), "airpods",
// "buds", "headphone", "headset" or "earphone", in any letter case.
bool name_says_headphones(std::string_view name);

// What a name holds in its last balanced pair of parentheses ("Speakers (USB Audio (R) Device)"
// gives "USB Audio (R) Device"); the name without trailing white space when it has none.
std::string parenthesized_tail(std::string_view name);

// The latency allowance of a speaker: 100 ms for a display, 250 ms for classic Bluetooth, else 0.
std::uint32_t speaker_output_delay_ms(std::string_view enumerator, std::uint32_t output_form);

// The anonymous labels of endpoints ("USB:3f09a2", "BT:...", "MIC:..."), kept for the life of the
// process: one endpoint gets the same label in every run, and a label holds no device name.
class EndpointLabels {
 public:
  explicit EndpointLabels(platform::AudioSystem& audio) : m_audio(audio) {}

  // "none" for an empty id. Only the first call for an id (in any letter case) reads the device.
  std::string endpoint_bus_label(std::string_view id);

 private:
  platform::AudioSystem& m_audio;
  std::mutex m_mutex;
  std::map<std::string, std::string, std::less<>> m_labels;  // by the id in ASCII lower case
};

}  // namespace lumo::voice::audio
