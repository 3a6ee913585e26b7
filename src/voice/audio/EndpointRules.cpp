/*
 * Sorts audio endpoints into transports, output forms, delay allowances and short labels by fixed
 * tables and name tests. Apart from EndpointLabels the functions keep no state and depend on their
 * arguments alone. Text is brought to one letter case before it is compared, so the table keys and
 * literals must stay in the case their comparison uses. EndpointLabels puts a bus or form word in
 * front of a hash of the endpoint's id and remembers the result under the lower-case id, with a
 * mutex around the map only.
 */
#include "voice/audio/EndpointRules.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace lumo::voice::audio {

namespace {

struct EnumeratorTransport {
  std::string_view enumerator;
  TransportCode code;
};

// Keys must be upper case and are matched whole: device_transport_code compares them with an
// upper-cased enumerator, so a longer name that merely starts with "USB" finds nothing here.
constexpr std::array<EnumeratorTransport, 12> kEnumerators = {{
    {"SW", kTransportVirtual},
    {"PCI", kTransportBuiltIn},
    {"USB", kTransportUsb},
    {"ACPI", kTransportBuiltIn},
    {"ROOT", kTransportVirtual},
    {"BTHLE", kTransportBluetoothLe},
    {"HDAUDIO", kTransportBuiltIn},
    {"BTHENUM", kTransportBluetooth},
    {"MMDEVAPI", kTransportVirtual},
    {"BTHHFENUM", kTransportBluetooth},
    {"INTELAUDIO", kTransportBuiltIn},
    {"BTHLEDEVICE", kTransportBluetoothLe},
}};

struct TransportWord {
  TransportCode code;
  std::string_view word;
};

// Codes are four characters, so short ones are padded with a space, as in "usb ". Two codes may
// share a word; the lookup goes from code to word only.
constexpr std::array<TransportWord, 16> kTransportWords = {{
    {transport_code("bltn"), "built-in"},
    {transport_code("blue"), "bluetooth"},
    {transport_code("blea"), "bluetooth-le"},
    {transport_code("usb "), "usb"},
    {transport_code("hdmi"), "hdmi"},
    {transport_code("dprt"), "displayport"},
    {transport_code("airp"), "airplay"},
    {transport_code("thun"), "thunderbolt"},
    {transport_code("pci "), "pci"},
    {transport_code("1394"), "firewire"},
    {transport_code("eavb"), "avb"},
    {transport_code("grup"), "aggregate"},
    {transport_code("fgrp"), "aggregate"},
    {transport_code("virt"), "virtual"},
    {transport_code("ccwd"), "continuity"},
    {transport_code("ccwl"), "continuity"},
}};

// Changes the letters a to z only and leaves other bytes as they are, so the result doesn't depend
// on the locale and UTF-8 text stays intact.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  return base::ascii_lower(a) == base::ascii_lower(b);
}

// The standard 32-bit FNV-1a hash folded to 24 bits.
std::uint32_t folded_hash(std::string_view bytes) {
  std::uint32_t hash = 0x811C9DC5u;
  for (char c : bytes) {
    // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which would
    // flip the upper bits and change existing labels.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193u;
  }
  // The top byte is folded into the low 24 bits, so the result always fits the six hex digits of a
  // label. An empty input leaves 0x811C9DC5, which folds to 0x1C9D44.
  return (hash & 0xFFFFFFu) ^ (hash >> 24);
}

// USB and BTH match as prefixes, so "BTHENUM" and "BTHLEDEVICE" both give "BT". A missing
// enumerator gives "?", which endpoint_label_of keeps apart from "OTHER".
std::string_view bus_word(std::string_view bus_text) {
  const std::string bus = ascii_upper(bus_text);
  if (bus == "INTELAUDIO") return "INTELAUDIO";
  if (bus == "HDAUDIO") return "HDAUDIO";
  if (bus.starts_with("USB")) return "USB";
  if (bus.starts_with("BTH")) return "BT";
  if (bus == "PCI" || bus == "ACPI") return "BUILTIN";
  if (bus.empty()) return "?";
  return "OTHER";
}

// Needs a form factor from 1 to 9, as endpoint_label_of checks first: 0 would wrap round and 10
// would read past the table.
std::string_view form_factor_word(std::uint32_t form_factor) {
  constexpr std::array<std::string_view, 9> kWords = {"SPEAKERS", "LINE",  "HEADPHONES", "MIC",    "HEADSET",
                                                      "HANDSET",  "OTHER", "OTHER",      "DISPLAY"};
  return kWords[form_factor - 1];
}

// The label from the id in ASCII lower case and what the endpoint's properties say. There is no
// adapter path to read the bus from here, so the bus is the enumerator that found the device.
std::string endpoint_label_of(std::string_view lower_id, const std::optional<platform::AudioEndpointProps>& props) {
  std::string bus_text;
  if (props && props->enumerator) bus_text = *props->enumerator;
  std::string_view word = bus_word(bus_text);
  // The form factor steps in only for a bus that is known but has no word of its own: "ROOT" with
  // form factor 4 is labelled "MIC", while "USB" with the same form factor stays "USB".
  if (word == "OTHER" && props && props->form_factor && *props->form_factor >= 1 && *props->form_factor <= 9)
    word = form_factor_word(*props->form_factor);
  return fmt::format("{}:{:06x}", word, folded_hash(lower_id));
}

}  // namespace

TransportCode device_transport_code(std::string_view enumerator, bool form_factor_known, std::uint32_t form_factor) {
  // Tested before the enumerator, since a display's sound may come through "HDAUDIO", which the
  // table would call built-in.
  if (form_factor_known && form_factor == kFormDisplay) return kTransportHdmi;
  if (enumerator.empty()) return 0;
  const std::string upper = ascii_upper(enumerator);
  for (const auto& [name, code] : kEnumerators)
    if (upper == name) return code;
  return 0;
}

TransportCode device_transport_code(const std::optional<platform::AudioEndpointProps>& props) {
  if (!props) return 0;
  return device_transport_code(props->enumerator.value_or(""), props->form_factor.has_value(),
                               props->form_factor.value_or(0));
}

std::string_view transport_word(TransportCode code) {
  for (const auto& [known, word] : kTransportWords)
    if (known == code) return word;
  return "other";
}

std::uint32_t classify_output_device(bool form_factor_known, std::uint32_t form_factor,
                                     const std::optional<std::string>& jack_subtype) {
  // Any known form factor other than 10 is returned as it is, even one without a constant; the
  // jack subtype is looked at only after that.
  if (form_factor_known && form_factor != kFormUnknown) return form_factor;
  if (!jack_subtype) return kFormUnknown;
  std::string_view guid = *jack_subtype;
  while (!guid.empty() && (guid.front() == '{' || guid.front() == '}')) guid.remove_prefix(1);
  while (!guid.empty() && (guid.back() == '{' || guid.back() == '}')) guid.remove_suffix(1);
  const std::string upper = ascii_upper(guid);
  // A GUID without its braces has 36 characters, so anything else can't match the names below.
  if (upper.size() != 36) return kFormUnknown;
  // The kernel-streaming node types of a speaker, headphones and a headset.
  if (upper == "DFF21CE1-F70F-11D0-B917-00A0C9223196") return kFormSpeakers;
  if (upper == "DFF21CE2-F70F-11D0-B917-00A0C9223196") return kFormHeadphones;
  if (upper == "DFF21DE2-F70F-11D0-B917-00A0C9223196") return kFormHeadset;
  return kFormUnknown;
}

bool name_says_headphones(std::string_view name) {
  const std::string lower = base::to_lower(name);
  // A "Beats Pill" falls through to the word list instead of returning false, so a name that also
  // contains "headset" still counts.
  if (lower.find("beats") != std::string::npos && lower.find("pill") == std::string::npos) return true;
  for (std::string_view word : {"airpods", "buds", "headphone", "headset", "earphone"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string parenthesized_tail(std::string_view name) {
  const std::string_view trimmed = base::trim_end(name);
  if (!trimmed.ends_with(')')) return std::string(trimmed);
  int depth = 0;
  // Walks back from the closing parenthesis and counts depth, so inner pairs are skipped: in
  // "Speakers (USB Audio (R) Device)" the depth goes 1, 2, 1 and reaches 0 at the first "(". With
  // "a) b)" it never gets back to 0 and the whole trimmed name is returned.
  for (std::size_t at = trimmed.size(); at-- > 0;) {
    if (trimmed[at] == ')') {
      ++depth;
    } else if (trimmed[at] == '(') {
      if (--depth == 0) return std::string(base::trim(trimmed.substr(at + 1, trimmed.size() - at - 2)));
    }
  }
  return std::string(trimmed);
}

std::uint32_t speaker_output_delay_ms(std::string_view enumerator, std::uint32_t output_form) {
  // The display test wins over the enumerator, so a display gets 100 whichever bus found it.
  if (output_form == kFormDisplay) return 100;
  // Only classic Bluetooth's audio profile lags this much; hands-free and low energy do not.
  if (ascii_equal_folded(enumerator, "BTHENUM")) return 250;
  return 0;
}

std::string EndpointLabels::endpoint_bus_label(std::string_view id) {
  if (id.empty()) return "none";
  std::string key = base::ascii_lower(id);
  {
    std::lock_guard guard(m_mutex);
    if (auto found = m_labels.find(key); found != m_labels.end()) return found->second;
  }
  // The device is read without the lock: two threads labelling a new endpoint at once both read
  // it and store the same text.
  std::string label = endpoint_label_of(key, m_audio.endpoint_properties(id));
  std::lock_guard guard(m_mutex);
  m_labels.insert_or_assign(std::move(key), label);
  return label;
}

}  // namespace lumo::voice::audio
