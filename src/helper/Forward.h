// Forward declarations of the helper's types, for headers that only name them.
#pragma once

namespace lumo::helper {

class BufferSink;
class OutputSink;
struct HelperEnv;
struct ToolContext;

}  // namespace lumo::helper
