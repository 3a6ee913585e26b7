#include "TalkKeyRig.h"

namespace lumo::voice::talkkey::testing {

namespace {

using namespace std::chrono_literals;
using RealClock = std::chrono::steady_clock;

// How long a thread that returned without its deadline is waited for to come back before a step
// goes on: one woken for good has gone on to other work by then.
constexpr auto kComeBackGrace = 500ms;

// The clocks alive now, by serial: a thread's record of an earlier test's clock is dropped.
std::mutex g_live_mutex;
std::set<std::uint64_t> g_live;
std::uint64_t g_next_serial = 1;

bool is_live(std::uint64_t serial) {
  std::lock_guard guard(g_live_mutex);
  return g_live.contains(serial);
}

}  // namespace

// Per thread: its entry, and whether advance() woke it and it has not slept again. Its end
// settles both.
struct SteppedTime::Waker {
  SteppedTime* clock = nullptr;
  std::uint64_t serial = 0;
  bool running = false;
  std::optional<std::list<Entry>::iterator> entry;
  ~Waker() {
    if (clock && is_live(serial)) clock->forget(*this);
  }
};

namespace {
// The calling thread's record: a thread that steps the clock or counts its sleepers is none of them.
thread_local SteppedTime::Waker t_waker;
}  // namespace

SteppedTime::SteppedTime() {
  std::lock_guard guard(g_live_mutex);
  m_serial = g_next_serial++;
  g_live.insert(m_serial);
}

SteppedTime::~SteppedTime() {
  std::lock_guard guard(g_live_mutex);
  g_live.erase(m_serial);
}

void SteppedTime::forget(Waker& waker) {
  {
    std::lock_guard guard(m_mutex);
    if (waker.running) --m_running;
    waker.running = false;
    if (waker.entry) m_entries.erase(*waker.entry);
    waker.entry.reset();
    m_gaps.erase(&waker);
  }
  m_changed.notify_all();
}

base::WallTime SteppedTime::wall_now() const {
  std::lock_guard guard(m_mutex);
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(m_wall_start + m_now - std::chrono::hours(1)));
}

base::MonoTime SteppedTime::mono_now() const {
  std::lock_guard guard(m_mutex);
  return base::MonoTime(std::chrono::duration_cast<base::MonoTime::duration>(m_now));
}

void SteppedTime::sleep_for(std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  const base::MonoTime deadline = mono_now() + duration;
  while (wait_until(cv, lock, deadline) != std::cv_status::timeout) {
  }
}

std::cv_status SteppedTime::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                       base::MonoTime deadline) {
  Waker& waker = t_waker;
  const std::chrono::nanoseconds at = deadline.time_since_epoch();
  std::list<Entry>::iterator entry;
  {
    std::lock_guard guard(m_mutex);
    if (waker.clock != this || waker.serial != m_serial) waker = Waker{};
    if (waker.running) {
      waker.running = false;
      --m_running;
    }
    waker.clock = this;
    waker.serial = m_serial;
    m_gaps.erase(&waker);
    entry = m_entries.insert(m_entries.end(), Entry{at});
    waker.entry = entry;
  }
  m_changed.notify_all();
  const RealClock::time_point started = RealClock::now();
  for (;;) {
    const std::cv_status status = cv.wait_for(lock, 1ms);
    std::lock_guard guard(m_mutex);
    if (m_now >= at) {
      m_entries.erase(entry);
      waker.entry.reset();
      waker.running = true;
      ++m_running;
      m_changed.notify_all();
      return std::cv_status::timeout;
    }
    // Woken for a reason, or a while asleep (a wake-up given just as a slice ended would be
    // lost): the caller looks again and is expected straight back, unless it goes on.
    if (status == std::cv_status::no_timeout || RealClock::now() - started > 20ms) {
      m_entries.erase(entry);
      waker.entry.reset();
      m_gaps[&waker] = RealClock::now();
      m_changed.notify_all();
      return std::cv_status::no_timeout;
    }
  }
}

std::size_t SteppedTime::gaps_pending() const {
  const RealClock::time_point now = RealClock::now();
  return static_cast<std::size_t>(std::count_if(m_gaps.begin(), m_gaps.end(), [&](const auto& gap) {
    return gap.first != &t_waker && now - gap.second < kComeBackGrace;
  }));
}

void SteppedTime::advance(std::chrono::nanoseconds duration) {
  std::unique_lock lock(m_mutex);
  const std::chrono::nanoseconds target = m_now + duration;
  for (;;) {
    // A thread expected back may be about to sleep: its deadline counts once it does.
    for (;;) {
      if (gaps_pending() == 0) break;
      m_changed.wait_for(lock, 1ms);
    }
    std::chrono::nanoseconds step = target;
    for (const Entry& entry : m_entries)
      if (entry.at < step) step = std::max(m_now, entry.at);
    m_now = step;
    const RealClock::time_point limit = RealClock::now() + 20s;
    for (;;) {
      const bool settled = m_running == 0 && gaps_pending() == 0 &&
                           std::none_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.at <= m_now; });
      if (settled) break;
      if (RealClock::now() > limit) {
        ADD_FAILURE() << "the talk key's threads did not settle after a step of time";
        break;
      }
      m_changed.wait_for(lock, 1ms);
    }
    if (m_now == target) return;
  }
}

std::size_t SteppedTime::sleepers() const {
  std::lock_guard guard(m_mutex);
  return m_entries.size() + gaps_pending();
}

}  // namespace lumo::voice::talkkey::testing
