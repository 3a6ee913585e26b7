/*
 * Turns a sample format into fixed text; the return after the switch answers for a value that is
 * none of the enumerators.
 */
#include "platform/AudioDevices.h"

namespace lumo::platform {

std::string_view sample_format_word(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::I24In32:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::Unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace lumo::platform
