// The chats that wait for the user, for the whole process: a question or permission card put
// before the user, or a transcript that shows the agent stopped, blocked. Each change is told to
// the windows ("lumo://attention"); a chat still waiting after 10 minutes raises one desktop
// notification when the user turned `notify_waiting` on, unless it is the chat in front of them.
// The map is an index kept as things change: each project's chats are read once per run (the
// start reads the recent projects' in the background), and from then on the cards, the turns'
// ends and the store's changes of chat records keep it, so a question about waiting chats never
// reads the chats again.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "platform/Forward.h"
#include "turn/TurnNeighbours.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Runtime;
}
namespace lumo::platform {
class DesktopNotifier;
}
namespace lumo::store {
class ChatListing;
class EventSink;
}  // namespace lumo::store
namespace lumo::workspace {
class GitRunner;
}

namespace lumo::surfaces {

// The title of a waiting chat's notification: the last component of the project folder, with
// " · " and the workspace's name when there is one.
std::string attention_notice_text(std::string_view fold, const std::optional<std::string>& workspace);

// Its body: the agent's name (by the chat's `harness`), what it waits for, " (10 min)" and, unless
// the chat's title is blank, " — " and the title without its outer white space.
std::string attention_notice_body(std::string_view harness, turn::AttentionNeed need, std::string_view title);

// The windows as the 10-minute mark sees them: the active chat, whether the hub window is shown,
// and the hub opened on a chat when its notification is clicked.
class AttentionWindows {
 public:
  virtual ~AttentionWindows() = default;
  virtual std::optional<std::string> active_chat_id() = 0;
  virtual bool hub_window_visible() = 0;
  virtual void open_chat(const std::string& fold, const std::string& sid) = 0;
};

// No windows: no chat is in front of the user, and a click opens nothing.
class NoAttentionWindows final : public AttentionWindows {
 public:
  std::optional<std::string> active_chat_id() override { return std::nullopt; }
  bool hub_window_visible() override { return false; }
  void open_chat(const std::string&, const std::string&) override {}
};

// What the attention map reaches. All of it outlives the map and its notifications.
struct AttentionParts {
  const platform::DataFolder& data;
  const workspace::GitRunner& git;
  // The projects' chats, for the first look at each project.
  store::ChatListing& chats;
  // The 10-minute waits run on its clock.
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  // "lumo://attention" to every window.
  store::EventSink& events;
  AttentionWindows& windows;
  // None: no notification is ever shown (the failure is logged once by whoever made none).
  platform::DesktopNotifier* notifier = nullptr;
};

class AttentionMap final : public turn::ChatAttention {
 public:
  // How long a chat waits before its notification.
  static constexpr std::chrono::seconds kNoticeAfter{600};

  explicit AttentionMap(AttentionParts parts);
  // The 10-minute checks still pending do nothing once the map is gone.
  ~AttentionMap() override;
  AttentionMap(const AttentionMap&) = delete;
  AttentionMap& operator=(const AttentionMap&) = delete;

  // A waiting chat only has its need replaced (its episode, event and check stay); a new one is
  // entered, told to the windows and checked again in 10 minutes.
  void notify_attention(std::string_view fold, std::string_view sid, turn::AttentionNeed need) override;
  // The chat no longer waits: told to the windows, and its notification, if one is shown,
  // withdrawn. Nothing for a chat that was not waiting.
  void clear_attention(std::string_view sid) override;
  // Raises the chat when its last 8 transcript entries show it blocked, else clears it.
  void update_chat_attention(std::string_view fold, std::string_view sid) override;
  // Scans each project not scanned before in this run (chats neither imported, archived nor
  // running are raised when blocked), then lists the waiting chats of the given folders (exact
  // text comparison), in the map's order. A project another thread is scanning is waited for, so
  // the list is whole; a scan reads every chat's transcript tail, so this blocks on files the
  // first time a project is asked for (the start scans the recent projects in the background).
  std::vector<std::string> refresh_attention(const std::vector<std::string>& folders);
  // The scans alone, for the start: each project not scanned yet is scanned now.
  void scan_projects(const std::vector<std::string>& folders);

  // The record of the chat `sid` of project `fold` changed, went or came (the store's notice): a
  // waiting chat of that project whose record is gone, archived or imported waits no more. A
  // record that is there but can't be read leaves the chat as it was (a notice can come between
  // a write's start and its end).
  void chat_record_changed(std::string_view fold, std::string_view sid);
  // Notices of the store were lost: every waiting chat's record is looked at as above.
  void recheck_chat_records();
  // The project left the list: its chats wait no more, and it is read again when it is asked for
  // after it came back.
  void forget_project(std::string_view fold);

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace lumo::surfaces
