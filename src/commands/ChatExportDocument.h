// A chat's reading copy written by the core: the transcript read line by line (three passes:
// what later entries say about earlier ones, the head's figures, then the document), each item
// written out as it is made, so that neither the transcript nor the document is ever held whole.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "store/ChatSearch.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace lumo::commands {

enum class ExportFormat { Markdown, Html };

// Takes the document's text as it is written, in order.
using ExportSink = std::function<Result<void>(std::string_view)>;
// How far the export is: `done` of `total` bytes of reading.
using ExportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes the reading copy of the chat `source` describes in `format` to `sink`, dated `now` (Unix
// milliseconds) in its footer. Fails with the sink's error or a read error of the transcript; a
// chat without a transcript yet is a document with no items.
Result<void> write_chat_export(const platform::DataFolder& data, const store::ExportSource& source,
                               ExportFormat format, double now, const ExportSink& sink,
                               const ExportProgress& progress = {});

}  // namespace lumo::commands
