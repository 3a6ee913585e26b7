#include "base/detail/JsonTape.h"

#include <simdjson.h>

#include <mutex>

namespace lumo::base::detail {

namespace {

// Parsers kept for the next text. Fresh memory costs more than the parse (each page is faulted
// in and cleared), and simdjson sizes its buffers by the text, so a reader leases a parser
// here and gives it back when the last copy of the reader goes.
struct Lease {
  JsonReader::Tape tape;
  simdjson::dom::parser parser;
};

class ParserPool {
 public:
  std::unique_ptr<Lease> take() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_idle.empty()) {
        auto lease = std::move(m_idle.back());
        m_idle.pop_back();
        return lease;
      }
    }
    return std::make_unique<Lease>();
  }

  void give_back(Lease* lease) {
    std::unique_ptr<Lease> owned(lease);
    // A parser sized for an unusually large text is not kept: what it touched stays resident.
    if (owned->parser.capacity() > kKeptCapacity) return;
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < kKeptParsers) m_idle.push_back(std::move(owned));
  }

 private:
  // Enough for the readers that overlap in practice; each parser keeps about three times the
  // largest text it read resident.
  static constexpr std::size_t kKeptParsers = 2;
  static constexpr std::size_t kKeptCapacity = 8u << 20;  // bytes of text

  std::mutex m_mutex;
  std::vector<std::unique_ptr<Lease>> m_idle;
};

// Never destroyed: a reader held by a static object may give its parser back during exit.
ParserPool& parser_pool() {
  static ParserPool* const pool = new ParserPool;
  return *pool;
}

}  // namespace

std::shared_ptr<const JsonReader::Tape> fast_json_tape(std::string_view text) {
  // simdjson's strings carry a 32-bit length; longer texts go to the tracked tokeniser.
  if (text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) return nullptr;
  std::shared_ptr<Lease> lease(parser_pool().take().release(),
                               [](Lease* used) { parser_pool().give_back(used); });
  simdjson::dom::parser& parser = lease->parser;
  if (parser.max_depth() != kMaxJsonDepth && parser.allocate(text.size(), kMaxJsonDepth) != simdjson::SUCCESS)
    return nullptr;
  if (parser.parse(text.data(), text.size()).error() != simdjson::SUCCESS) return nullptr;
  lease->tape.words = parser.doc.tape.get();
  lease->tape.strings = parser.doc.string_buf.get();
  return std::shared_ptr<const JsonReader::Tape>(lease, &lease->tape);
}

}  // namespace lumo::base::detail
