/*
 * Answers an agent's permission request by way of a card. The request's JSON becomes the card, a
 * blocking job asks `decide` for a choice and tells the turn what came of it, and the completion
 * replies with the chosen option's id or a cancel. The jobs and the turn's end share `asks_mutex`,
 * `asks_over`, `asks_open` and `asks_changed`. Once asks are over no further decision is asked
 * for, and the end waits for the open ones when it was given a way to withdraw them.
 */
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/acp/detail/TurnShared.h"

#include <algorithm>
#include <chrono>

namespace lumo::harness::acp::detail {

namespace {

// "allow_once" becomes "allowonce", so spellings with and without underscores or capitals compare
// alike; a hyphen stays.
std::string kind_word(std::string_view wire) {
  std::string out;
  for (char c : wire)
    if (c != '_') out += c;
  return base::ascii_lower(out);
}

// How soon a card is taken away again when its decision is still out: one being shown as the
// first withdrawal ran is taken by the next.
constexpr auto kWithdrawAgain = std::chrono::milliseconds(100);

Json outcome_cancelled() {
  return Json{{"outcome", Json{{"outcome", "cancelled"}}}};
}

}  // namespace

// Order matters: the locations come first, then the single keys, the lists and the changes, and a
// repeated path keeps its first place. Locations ["a"] with `{"path": "b", "paths": ["a", "c"]}`
// give a, b, c. Paths are compared as plain text, so "a" and "./a" both stay.
std::vector<std::string> acp_tool_paths(const Json* raw_input, std::vector<std::string> locations) {
  std::vector<std::string> all = std::move(locations);
  if (raw_input && raw_input->is_object()) {
    for (std::string_view key : {"path", "file_path", "filePath", "filepath", "parentDir"})
      if (const std::string* value = base::string_member(*raw_input, key)) all.push_back(*value);
    for (std::string_view key : {"paths", "directories"}) {
      auto list = raw_input->find(key);
      if (list == raw_input->end() || !list->is_array()) continue;
      for (const Json& item : *list)
        if (item.is_string()) all.push_back(item.get<std::string>());
    }
    // Here the paths are the member names; the values are not looked at.
    auto changes = raw_input->find("changes");
    if (changes != raw_input->end() && changes->is_object())
      for (const auto& [key, value] : changes->items()) all.push_back(key);
  }
  std::vector<std::string> out;
  for (std::string& path : all)
    if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  return out;
}

std::optional<std::string> external_directory_hint(const Json* raw_input) {
  if (!raw_input || !raw_input->is_object()) return std::nullopt;
  // Judged by which members exist, not by their values: "parentDir" is enough alone, "directories"
  // counts only together with "patterns".
  if (raw_input->contains("parentDir") || (raw_input->contains("directories") && raw_input->contains("patterns")))
    return std::string("external_directory");
  return std::nullopt;
}

AcpPermissionCard permission_card(const Json& params) {
  AcpPermissionCard card;
  // Takes the place of a missing or malformed "toolCall", so the lookups below find nothing and
  // the fields keep their fallbacks, such as the title "a tool call".
  static const Json kNone = Json::object();
  auto call = params.is_object() ? params.find("toolCall") : params.end();
  const Json& tool = params.is_object() && call != params.end() && call->is_object() ? *call : kNone;
  WellKnownFolders folders = well_known_folders();
  const std::string* title = base::string_member(tool, "title");
  card.title = title ? acp_tool_call_text(*title, folders) : "a tool call";
  if (const std::string* kind = base::string_member(tool, "kind")) card.tool_kind = kind_word(*kind);
  std::vector<std::string> locations;
  auto found = tool.find("locations");
  if (found != tool.end() && found->is_array())
    for (const Json& location : *found)
      if (const std::string* path = base::string_member(location, "path")) locations.push_back(*path);
  auto raw = tool.find("rawInput");
  const Json* raw_input = raw != tool.end() ? &*raw : nullptr;
  card.paths = acp_tool_paths(raw_input, std::move(locations));
  card.command = acp_tool_command(raw_input, folders);
  card.command_text = permission_command_text(raw_input, folders);
  auto options = params.is_object() ? params.find("options") : params.end();
  if (params.is_object() && options != params.end() && options->is_array())
    for (const Json& option : *options) {
      const std::string* name = base::string_member(option, "name");
      const std::string* kind = base::string_member(option, "kind");
      // An option without a name or kind still takes a slot: a choice is an index, and it has to
      // line up with the ids that acp_request_permission collects.
      card.options.push_back({name ? *name : std::string(), kind ? kind_word(*kind) : std::string()});
    }
  card.scope = external_directory_hint(raw_input);
  return card;
}

void acp_request_permission(std::shared_ptr<TurnShared> shared, base::Runtime& runtime, const AcpPermissionFn& decide,
                            const Json& params, Handlers::Reply reply) {
  auto card = std::make_shared<AcpPermissionCard>(permission_card(params));
  // The options' ids, in the card's order.
  std::vector<std::string> ids;
  auto options = params.is_object() ? params.find("options") : params.end();
  if (params.is_object() && options != params.end() && options->is_array())
    for (const Json& option : *options) {
      const std::string* id = base::string_member(option, "optionId");
      ids.push_back(id ? *id : std::string());
    }
  // A choice the card's options don't hold is a cancel.
  auto valid = [options = card->options.size(),
                answers = ids.size()](const std::optional<AcpPermissionChoice>& choice) {
    return choice && choice->index < options && choice->index < answers;
  };
  // The decision goes into the turn's items before the ask counts as done: the turn's end waits
  // for that, and an item told after it would be lost with the turn's sink.
  std::function<std::optional<AcpPermissionChoice>()> job = [shared, card, decide,
                                                             valid]() -> std::optional<AcpPermissionChoice> {
    // Remembers whether this job raised `asks_open`, so that only such a job lowers it again.
    // Without `decide`, or after the asks are over, the choice stays empty and counts as
    // cancelled.
    bool asked = false;
    if (decide) {
      // Flag and count change under one lock: an ask is either counted before `asks_over` is set,
      // or it is never put to `decide`.
      std::lock_guard lock(shared->asks_mutex);
      asked = !shared->asks_over;
      if (asked) ++shared->asks_open;
    }
    std::optional<AcpPermissionChoice> choice;
    // Called without the lock, since it may take as long as the decision does and the turn's end
    // needs the mutex meanwhile.
    if (asked) choice = decide(*card);
    if (!valid(choice)) {
      shared->emit(records::AcpPermission{card->title, "cancelled"});
    } else if (!choice->silent) {
      // Kinds went through kind_word, so "allowonce" and "allowalways" tell "allowed";
      // "rejectonce" or an empty kind tells "denied". A silent choice skips this, yet its reply is
      // still sent.
      const AcpPermissionOption& option = card->options[choice->index];
      shared->emit(records::AcpPermission{
          card->title, option.kind.find("allow") != std::string::npos ? "allowed" : "denied"});
    }
    if (asked) {
      {
        std::lock_guard lock(shared->asks_mutex);
        --shared->asks_open;
      }
      shared->asks_changed.notify_all();
    }
    return choice;
  };
  base::run_blocking<std::optional<AcpPermissionChoice>>(
      runtime, std::move(job),
      [shared, card, valid, ids = std::move(ids),
       reply = std::move(reply)](base::BlockingResult<std::optional<AcpPermissionChoice>> result) {
        std::optional<AcpPermissionChoice> choice = result.value ? *result.value : std::nullopt;
        if (!valid(choice)) {
          // A job that never ran (the pool refused it) told no decision: it is a cancel too.
          if (!result.value) shared->emit(records::AcpPermission{card->title, "cancelled"});
          reply(outcome_cancelled());
          return;
        }
        // `valid` has checked the index against the ids as well as the options, so the lookup is
        // in range.
        reply(Json{{"outcome", Json{{"outcome", "selected"}, {"optionId", ids[choice->index]}}}});
      });
}

// Call it without `asks_mutex` held. With `withdraw` it returns only when no ask is open, so
// withdrawing has to make the pending `decide` calls return; without it, it closes the door to new
// asks and returns at once.
void acp_end_permission_asks(TurnShared& shared, const std::function<void()>& withdraw, base::Clock& clock) {
  std::unique_lock lock(shared.asks_mutex);
  shared.asks_over = true;
  if (!withdraw) return;
  while (shared.asks_open > 0) {
    // Released for the call because a job that gets its decision needs this mutex to lower the
    // count.
    lock.unlock();
    withdraw();
    lock.lock();
    const base::MonoTime again = clock.mono_now() + kWithdrawAgain;
    // A finished ask or a spurious wake leads back to the wait. With two asks open and one ending
    // after 30 ms, the other is withdrawn again once the 100 ms are up.
    while (shared.asks_open > 0 && clock.mono_now() < again)
      clock.wait_until(shared.asks_changed, lock, again);
  }
}

}  // namespace lumo::harness::acp::detail
