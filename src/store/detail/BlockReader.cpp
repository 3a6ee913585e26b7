#include "store/detail/BlockReader.h"

#include "base/Assert.h"
#include "platform/FileReading.h"
#include "platform/UsableCpus.h"

#include <cstring>
#include <new>

namespace lumo::store::detail {

namespace {

// Blocks are aligned to a page, as the file's are in the system's cache, so that its copy
// writes whole cache lines.
constexpr std::align_val_t kPageAlignment{4096};

void free_blocks(char* bytes) {
  ::operator delete[](bytes, kPageAlignment);
}

void find_line_feeds(std::string_view bytes, std::vector<std::uint32_t>& line_feeds) {
  line_feeds.clear();
  const char* const start = bytes.data();
  const char* const end = start + bytes.size();
  for (const char* p = start;
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
    line_feeds.push_back(static_cast<std::uint32_t>(p - start));
}

}  // namespace

BlockReader::BlockReader(const platform::File& file, std::uint64_t position, std::size_t block_size,
                         std::uint64_t expected, base::Logger& log)
    : m_file(file),
      m_position(position),
      m_block_size(block_size),
      m_bytes(nullptr, &free_blocks),
      m_log(log),
      // On a single processor the thread would only take turns with the caller: the switches
      // cost time and nothing runs at once.
      m_want_ahead(expected >= kReadAheadFrom && platform::usable_cpus() > 1) {
  LUMO_ASSERT(block_size <= UINT32_MAX, "a block's offsets fit its line feeds' type");
  m_bytes.reset(new (kPageAlignment) char[block_size * (m_want_ahead ? kRing : 1)]);
}

BlockReader::~BlockReader() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_freed.notify_all();
  m_reader.join_all();
}

void BlockReader::read_ahead() {
  std::uint64_t position = m_position;
  std::size_t tail = 0;  // the next block to read into
  while (true) {
    {
      // The reader sleeps until half the ring is free, so that it is woken once for several
      // blocks: waking a thread can cost more than reading a block.
      std::unique_lock lock(m_mutex);
      auto room = [&] { return kRing - m_filled - (m_holding ? 1 : 0); };
      if (room() == 0) {
        m_waiting_for_room = true;
        m_freed.wait(lock, [&] { return m_stop || room() >= kRing / 2; });
        m_waiting_for_room = false;
      }
      if (m_stop) return;
    }
    // Until it is counted as filled the block is this thread's alone.
    const auto n = platform::read_at(m_file, position, block(tail), m_block_size);
    const std::optional<std::size_t> size = n ? std::optional<std::size_t>(*n) : std::nullopt;
    if (size) position += *size;
    find_line_feeds(std::string_view(block(tail), size.value_or(0)), m_line_feeds[tail]);
    bool wake = false;
    {
      std::lock_guard lock(m_mutex);
      m_sizes[tail] = size;
      ++m_filled;
      wake = m_waiting_for_block;
    }
    if (wake) m_filled_one.notify_one();
    if (!size || *size == 0) return;
    tail = (tail + 1) % kRing;
  }
}

std::optional<BlockReader::Block> BlockReader::next() {
  auto finish = [&](std::optional<std::size_t> size) -> std::optional<Block> {
    m_done = true;
    m_last = size;
    if (!size) return std::nullopt;
    return Block{};
  };
  if (m_done) return finish(m_last);
  // The first block is read here; the thread, when one is wanted, reads from the second on (the
  // first block is done with by then). Without a thread every block is read here.
  if (m_want_ahead && m_first_given) {
    m_want_ahead = false;
    m_ahead = m_reader.start(
        "session-read", [this] { read_ahead(); }, m_log);
  }
  if (!m_ahead) {
    m_first_given = true;
    const auto n = platform::read_at(m_file, m_position, block(0), m_block_size);
    if (!n || *n == 0) return finish(n ? std::optional<std::size_t>(0) : std::nullopt);
    m_position += *n;
    const std::string_view bytes(block(0), *n);
    find_line_feeds(bytes, m_line_feeds[0]);
    return Block{bytes, m_line_feeds[0]};
  }
  std::size_t index = 0;
  std::optional<std::size_t> size;
  bool wake = false;
  {
    std::unique_lock lock(m_mutex);
    // The block handed out last is done with: the reader may fill it again.
    m_holding = false;
    wake = m_waiting_for_room && kRing - m_filled >= kRing / 2;
    if (m_filled == 0) {
      if (wake) {
        lock.unlock();
        m_freed.notify_one();
        wake = false;
        lock.lock();
      }
      m_waiting_for_block = true;
      m_filled_one.wait(lock, [&] { return m_filled > 0; });
      m_waiting_for_block = false;
    }
    index = m_head;
    size = m_sizes[index];
    m_head = (m_head + 1) % kRing;
    --m_filled;
    m_holding = true;
  }
  if (wake) m_freed.notify_one();
  if (!size || *size == 0) return finish(size);
  return Block{std::string_view(block(index), *size), m_line_feeds[index]};
}

}  // namespace lumo::store::detail
