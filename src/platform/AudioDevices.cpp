#include "platform/AudioDevices.h"

namespace lumo::platform {

std::string_view sample_format_word(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::I24In32:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::Unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace lumo::platform
