// Counts the opens of chats' records, by anyone, from the system's notices of opens in their
// chat folders: every open is told, whichever code made it, so a test sees how often a change
// made the program read a record. The system merges a notice into the one before it when they
// are the same and that one is still unread, so the closes are asked for too: two reads one after
// the other are then told apart (two opens of one record at once may still count as one).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace lumo::testing {

class RecordOpens {
 public:
  explicit RecordOpens(const std::vector<std::filesystem::path>& chat_folders)
      : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(m_fd, 0);
    for (const std::filesystem::path& chat : chat_folders) {
      const int wd = ::inotify_add_watch(m_fd, chat.c_str(), IN_OPEN | IN_CLOSE);
      EXPECT_GE(wd, 0) << chat;
      m_chats[wd] = chat.filename().string();
    }
  }
  ~RecordOpens() { ::close(m_fd); }
  RecordOpens(const RecordOpens&) = delete;
  RecordOpens& operator=(const RecordOpens&) = delete;

  // The opens of each chat's record since the last take, by chat id. An open is told before it
  // returns, so every open made before the call is counted.
  std::map<std::string, int> take() {
    std::map<std::string, int> opens;
    for (const auto& [wd, chat] : m_chats)
      opens[chat] = 0;
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) && event->len > 0 && std::string_view(event->name) == "session.json" &&
            m_chats.contains(event->wd))
          ++opens[m_chats[event->wd]];
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int m_fd;
  std::map<int, std::string> m_chats;
};

}  // namespace lumo::testing
