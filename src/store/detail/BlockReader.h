// Reading a file on from an offset in blocks, with the line feeds of each found. A large rest of
// a file is read ahead by a thread of its own into a ring of blocks while the caller works on the
// ones before, so that the system's copy of the bytes, and the search for line feeds while the
// bytes are still in that thread's cache, cost the caller no time; a small one is read where it
// is asked for, as is every rest when the process may run on one processor only.
#pragma once

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/Forward.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumo::store::detail {

// Below this many bytes to read, a thread to read ahead costs more than it saves.
inline constexpr std::uint64_t kReadAheadFrom = 8ull << 20;

class BlockReader {
 public:
  // Reads `file` from `position` in blocks of `block_size`; ahead, from the second block on, when
  // `expected` (the bytes the caller expects to read) is at least kReadAheadFrom, the process may
  // run on more than one processor and a thread can be started: a caller that stops after its
  // first block has the file read no further.
  BlockReader(const platform::File& file, std::uint64_t position, std::size_t block_size,
              std::uint64_t expected, base::Logger& log);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader();

  struct Block {
    std::string_view bytes;
    std::span<const std::uint32_t> line_feeds;  // where bytes holds one, in order
  };
  // The next block, valid until the next call: empty at the end of the file, nullopt when the
  // file can't be read there. After either, each further call gives the same.
  std::optional<Block> next();

 private:
  // The ring's blocks, ahead; one block when reading where asked.
  static constexpr std::size_t kRing = 16;

  void read_ahead();
  char* block(std::size_t index) const { return m_bytes.get() + index * m_block_size; }

  const platform::File& m_file;
  std::uint64_t m_position;
  const std::size_t m_block_size;
  std::unique_ptr<char[], void (*)(char*)> m_bytes;
  base::Logger& m_log;
  bool m_want_ahead;                  // a thread is to read ahead from the second block (tried once)
  bool m_first_given = false;         // the first block was read where it was asked for
  bool m_done = false;                // the end or an error was handed out
  std::optional<std::size_t> m_last;  // what the last block held, once m_done

  // The ring, under m_mutex: blocks [m_head, m_head + m_filled) are read and not yet handed
  // out; the one before m_head is the caller's while m_holding; the others are the reader's.
  bool m_ahead = false;
  std::mutex m_mutex;
  std::condition_variable m_filled_one;
  std::condition_variable m_freed;
  std::optional<std::size_t> m_sizes[kRing];  // what each read block holds (0 at the end)
  std::vector<std::uint32_t> m_line_feeds[kRing];
  std::size_t m_head = 0;
  std::size_t m_filled = 0;
  bool m_holding = false;
  bool m_waiting_for_block = false;
  bool m_waiting_for_room = false;
  bool m_stop = false;
  base::WorkerThreads m_reader;  // last: its thread is joined before the ring goes
};

}  // namespace lumo::store::detail
