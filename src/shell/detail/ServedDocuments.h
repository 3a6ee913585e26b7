// Documents the core hands the pages at an address of their own origin, for a web view that can't
// show them from the page's own memory: a PDF file, which the desktop's web view shows in a frame
// with its own viewer only when the frame's document comes with a policy of its own (a frame made
// from the page's memory takes the page's policy, under which the viewer can't run). Each is
// served at "/document/<key>" under the page prefix, the key random; the newest few are kept, so a
// closed view's document goes once others have come.
#pragma once

#include "base/Result.h"
#include "shell/detail/PageAnswers.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumo::shell::detail {

// The path prefix of the route, under the page prefix.
inline constexpr std::string_view kDocumentRoute = "/document/";

class ServedDocuments {
 public:
  // At most `most` documents and `most_bytes` bytes are kept, the oldest going first; the newest
  // is kept whatever its size.
  explicit ServedDocuments(std::size_t most = 8, std::uint64_t most_bytes = 64ull * 1024 * 1024);

  // Keeps `bytes` as a document of the MIME `type` and gives its address under the page prefix,
  // without a leading slash ("document/<key>"). The same bytes of the same type given again keep
  // their address, now the newest.
  Result<std::string> add(std::string bytes, std::string type);

  // The answer to "/document/<key>": the document with its own policy (only the page's own origin
  // may frame it, nothing of it is sniffed), or 404 for a key that was never given or went.
  PageAnswer answer(std::string_view key) const;

 private:
  struct Document {
    std::string key;
    std::string type;
    std::shared_ptr<const std::string> bytes;
  };
  const std::size_t m_most;
  const std::uint64_t m_most_bytes;
  mutable std::mutex m_mutex;
  std::deque<Document> m_documents;  // the oldest first
  std::uint64_t m_bytes = 0;
};

}  // namespace lumo::shell::detail
