// What the chat list's cache answers its readers over a real chats folder and folder watch: a
// window that keeps the list gets only what changed, a new window gets it a page at a time, and
// the passes over every chat pick chats by the facts read with each record, in the list's order.
#include "SessionListCacheFixture.h"
#include "records/Session.h"
#include "store/ChatDeletion.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumo::store::session_list_cache_test {
namespace {

// A window that keeps the list and applies every answer of changes_json holds, after each change
// behind the cache's back, exactly the rows a fresh reset answer gives; each row carries only the
// members the list shows.
TEST_P(SessionListCacheTest, AWindowKeepingTheListAppliesOnlyWhatChanged) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  std::map<std::string, nlohmann::json> kept;
  std::uint64_t gen = 0, version = 0;
  auto answer = [&](std::uint64_t with_gen, std::uint64_t since) {
    return nlohmann::json::parse(cache.changes_json(data, folder, with_gen, since));
  };
  // Applies one answer; gives how many rows and gone ids it carried.
  auto follow = [&]() -> std::pair<std::size_t, std::size_t> {
    const nlohmann::json changes = answer(gen, version);
    if (changes["reset"] == true) kept.clear();
    for (const auto& id : changes["gone"])
      kept.erase(id.get<std::string>());
    for (const auto& row : changes["rows"])
      kept[row["id"].get<std::string>()] = row;
    gen = changes["gen"].get<std::uint64_t>();
    version = changes["version"].get<std::uint64_t>();
    return {changes["rows"].size(), changes["gone"].size()};
  };
  auto fresh = [&]() {
    const nlohmann::json whole = answer(0, 0);
    EXPECT_EQ(whole["reset"], true);
    std::map<std::string, nlohmann::json> rows;
    for (const auto& row : whole["rows"])
      rows[row["id"].get<std::string>()] = row;
    return rows;
  };

  records::Session first = make_chat("aaaa");
  first.model = "sonnet";
  first.harness_session_id = "agent-1";
  save_session(data, folder, first);
  const records::Session second = make_chat("bbbb");
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{2, 0}));
  EXPECT_EQ(kept, fresh());
  std::set<std::string> keys;
  for (const auto& [key, value] : kept.at(first.id).items())
    keys.insert(key);
  // Not the agent's session id, nor the model: only what the list shows.
  EXPECT_EQ(keys, (std::set<std::string>{"id", "title", "harness", "workspace_id", "status", "last_sent",
                                         "created", "updated", "hidden"}));
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{0, 0}));

  rewrite_in_place(first.id, "aaaa", "AAAA");
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{1, 0}));
  EXPECT_EQ(kept.at(first.id)["title"], "AAAA");
  EXPECT_EQ(kept, fresh());

  const records::Session third = make_chat("cccc");
  fs::remove_all(record_file(second.id).parent_path());
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(kept, fresh());

  // A record that stops parsing leaves, and comes back once written whole again.
  std::ofstream(record_file(third.id), std::ios::trunc) << "{ not json";
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(kept, fresh());
  save_session(data, folder, third);
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{1, 0}));
  EXPECT_EQ(kept, fresh());

  // An imported chat leaves once its agent session is marked internal.
  first.imported = true;
  save_session(data, folder, first);
  EXPECT_EQ(follow().first, 1u);
  ASSERT_EQ(add_agent_internal_ids(data, folder, {"agent-1"}), 1u);
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(kept, fresh());
  EXPECT_EQ(kept.size(), 1u);

  // A generation the list never had, or a version ahead of it, brings the whole list.
  EXPECT_EQ(answer(gen + 1, version)["reset"], true);
  EXPECT_EQ(answer(gen, version + 1)["reset"], true);
  EXPECT_EQ(answer(gen, version)["reset"], false);
  // Another cache (another run) never passes for this one.
  SessionListCache other = cache_with(gate);
  EXPECT_EQ(nlohmann::json::parse(other.changes_json(data, folder, gen, version))["reset"], true);
}

// A new window gets the list a page at a time: first the newest chats and those the list shows
// wherever they are, then, page after page, the chats after the rows it holds, beside what
// changed meanwhile; once the last page is in, it holds the list as a fresh answer gives it.
TEST_P(SessionListCacheTest, ANewWindowGetsTheListAPageAtATime) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  auto chat = [&](const std::string& id, std::uint64_t updated,
                  std::function<void(records::Session&)> edit = {}) {
    records::Session s;
    s.id = id;
    s.folder = folder;
    s.harness = "claude";
    s.title = id;
    s.created = updated;
    s.updated = updated;
    s.last_sent = updated;
    if (edit) edit(s);
    save_session(data, folder, s);
  };
  for (int i = 0; i < 12; ++i)
    chat("plain-" + std::to_string(i), 1000 - static_cast<std::uint64_t>(i) * 10);
  // Deep in the list, each shown wherever it is: pinned, stopped with an error, finished and not
  // looked at, and the one chat of a workspace.
  chat("pinned", 10, [](records::Session& s) {
    s.pinned = "top";
    s.pinned_at = 1;
  });
  chat("failed", 9, [](records::Session& s) { s.status = "error"; });
  chat("finished", 8, [](records::Session& s) {
    s.ended_at = 8;
    s.seen_at = 7;
  });
  chat("looked-at", 7, [](records::Session& s) {
    s.ended_at = 6;
    s.seen_at = 7;
  });
  chat("in-a-workspace", 6, [](records::Session& s) { s.workspace_id = "ws-1"; });
  chat("archived-in-another", 5, [](records::Session& s) {
    s.workspace_id = "ws-2";
    s.archived = true;
  });

  auto parse = [](const std::string& text) { return nlohmann::json::parse(text); };
  auto ids_of = [](const nlohmann::json& answer) {
    std::vector<std::string> ids;
    for (const auto& row : answer["rows"])
      ids.push_back(row["id"].get<std::string>());
    return ids;
  };
  const nlohmann::json first = parse(cache.changes_json(data, folder, 0, 0, {.limit = 3}));
  EXPECT_EQ(first["reset"], true);
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{"plain-0", "plain-1", "plain-2", "pinned", "failed",
                                                     "finished", "in-a-workspace"}));
  ASSERT_TRUE(first["more"].is_string());

  // Until the last page: one chat not sent yet is renamed to the top, one goes, one is made.
  std::map<std::string, nlohmann::json> kept;
  for (const auto& row : first["rows"])
    kept[row["id"].get<std::string>()] = row;
  std::uint64_t gen = first["gen"], version = first["version"];
  std::string more = first["more"];
  int pages = 0;
  while (true) {
    if (pages == 1) {
      chat("plain-9", 2000, [](records::Session& s) { s.title = "renamed"; });
      fs::remove_all(record_file("plain-10").parent_path());
      chat("made", 1500);
    }
    const nlohmann::json page =
        parse(cache.changes_json(data, folder, gen, version, {.limit = 3, .after = more}));
    ASSERT_EQ(page["reset"], false);
    for (const auto& id : page["gone"])
      kept.erase(id.get<std::string>());
    for (const auto& row : page["rows"])
      kept[row["id"].get<std::string>()] = row;
    gen = page["gen"];
    version = page["version"];
    ++pages;
    if (!page["more"].is_string()) break;
    more = page["more"];
    ASSERT_LT(pages, 10);
  }
  EXPECT_GT(pages, 2);
  std::map<std::string, nlohmann::json> whole;
  const nlohmann::json fresh = parse(cache.changes_json(data, folder, 0, 0));
  for (const auto& row : fresh["rows"])
    whole[row["id"].get<std::string>()] = row;
  EXPECT_EQ(kept, whole);
  EXPECT_EQ(kept.at("plain-9")["title"], "renamed");

  // A cursor the list never gave starts the window over.
  EXPECT_EQ(
      parse(cache.changes_json(data, folder, gen, version, {.limit = 3, .after = "not a cursor"}))["reset"],
      true);
}

// The passes over every chat (the waiting chats' scan, the empty-chat sweep, the start's repairs)
// pick chats by the facts read with each record, and follow a record that changes.
TEST_P(SessionListCacheTest, PassesOverEveryChatPickByTheFactsReadWithEachRecord) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  auto chat = [&](const std::string& id, std::function<void(records::Session&)> edit) {
    records::Session s;
    s.id = id;
    s.folder = folder;
    s.harness = "claude";
    s.title = id;
    s.created = s.updated = 100;
    edit(s);
    save_session(data, folder, s);
  };
  chat("used", [](records::Session& s) { s.harness_session_id = "agent"; });
  chat("unused", [](records::Session&) {});
  chat("archived", [](records::Session& s) { s.archived = true; });
  chat("running", [](records::Session& s) { s.status = "running"; });
  chat("imported", [](records::Session& s) { s.imported = true; });
  chat("prompt", [](records::Session& s) { s.title = "[Lumo internal] name this chat"; });
  auto sorted_ids = [&](const ChatFilter& keep) {
    std::vector<std::string> ids = cache.chat_ids(data, folder, keep);
    std::ranges::sort(ids);
    return ids;
  };
  struct Case {
    const char* pass;
    ChatFilter keep;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"waiting chats' scan",
       [](const ChatFacts& f) { return !f.imported && !f.archived && !f.running; },
       {"prompt", "unused", "used"}},
      {"empty-chat sweep", [](const ChatFacts& f) { return !f.shows_use; }, {"prompt", "unused"}},
      {"transcript check", [](const ChatFacts& f) { return !f.imported && f.agent_session; }, {"used"}},
      {"title repair", [](const ChatFacts& f) { return f.prompt_title; }, {"prompt"}},
      {"interrupted turns", [](const ChatFacts& f) { return f.running; }, {"running"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sorted_ids(c.keep), c.ids) << c.pass;
  const std::vector<records::Session> unused =
      cache.chats_where(data, folder, [](const ChatFacts& f) { return f.prompt_title; });
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0], *load_session(data, folder, "prompt"));

  // A record that changes is picked by its new facts; the list's version tells it changed.
  const std::uint64_t before = cache.list_version(data, folder);
  EXPECT_EQ(cache.list_version(data, folder), before);
  chat("unused", [](records::Session& s) { s.msg_count = 1; });
  EXPECT_EQ(sorted_ids([](const ChatFacts& f) { return !f.shows_use; }), std::vector<std::string>{"prompt"});
  EXPECT_NE(cache.list_version(data, folder), before);
}

// A pass that keeps some chats gets them in the order they have in the whole list (newest first,
// ties in the listing's order), and its first few are the first few of those.
TEST_P(SessionListCacheTest, APickKeepsTheOrderOfTheWholeList) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  for (int i = 0; i < 8; ++i) {
    records::Session s;
    s.id = "chat-" + std::to_string(i);
    s.folder = folder;
    s.harness = "claude";
    s.title = s.id;
    s.created = 100;
    s.updated = 100 + static_cast<std::uint64_t>(i % 3);
    s.archived = i % 2 == 1;
    save_session(data, folder, s);
  }
  const std::vector<std::string> all = cache.chat_ids(data, folder, [](const ChatFacts&) { return true; });
  ASSERT_EQ(all.size(), 8u);
  std::vector<std::string> archived;
  for (const std::string& id : all)
    if (load_session(data, folder, id)->archived) archived.push_back(id);
  const ChatFilter keep = [](const ChatFacts& f) { return f.archived; };
  EXPECT_EQ(cache.chat_ids(data, folder, keep), archived);
  std::vector<std::string> first;
  for (const records::Session& chat : cache.first_chats(data, folder, 2, keep))
    first.push_back(chat.id);
  EXPECT_EQ(first, std::vector<std::string>(archived.begin(), archived.begin() + 2));
}

}  // namespace
}  // namespace lumo::store::session_list_cache_test
