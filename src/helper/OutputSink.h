// Where a tool writes what it prints: the process's standard streams, or a buffer when the MCP
// server runs a tool inside its own process. Write failures are ignored everywhere: a tool
// whose reader has gone has nobody left to tell.
#pragma once

#include "platform/Console.h"

#include <string>
#include <string_view>

namespace lumo::helper {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() {}
};

// The process's standard output or standard error, unbuffered: each write is one system write,
// so a protocol line is never split between two.
class StdStreamSink final : public OutputSink {
 public:
  explicit StdStreamSink(platform::StdStream stream) : m_stream(stream) {}
  void write(std::string_view bytes) override;

 private:
  platform::StdStream m_stream;
};

class BufferSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override { m_bytes.append(bytes); }
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

}  // namespace lumo::helper
