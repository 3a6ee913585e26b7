#include "helper/OutputSink.h"

namespace lumo::helper {

void StdStreamSink::write(std::string_view bytes) {
  (void)platform::write_std_stream(m_stream, bytes);  // nobody reads a closed standard stream
}

}  // namespace lumo::helper
