/*
 * Turns parsed transcript entries into the items, message count and head lines of an exported
 * chat. ExportFacts takes the entries one by one through add, and finish then settles what depends
 * on later entries: which messages an undo dims, which requests are hidden and which errors are
 * shown. After that, tally counts the messages that survive, and ExportItemMaker asks the same
 * facts while it turns each entry into an item or drops it. The two sides share nothing but the
 * entry's position, so both must be given the same entries in the same order. The helpers before
 * them read loosely typed JSON without throwing on a missing or mistyped field.
 */
#include "commands/ChatExportItems.h"

#include "base/Text.h"
#include "commands/ChatExportText.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

namespace lumo::commands {

namespace {

using nlohmann::ordered_json;

// Stands for a time or number that is absent or unreadable. Each ordered comparison with it is
// false, and the dimming tests below count on that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A bound that no finite time reaches: as the dimming start it dims nothing, and as a start date
// it loses to each real one.
constexpr double kNever = std::numeric_limits<double>::infinity();

// What the first pass keeps of an entry.
enum Kind : std::uint8_t { kOther, kTurnStart, kError, kAgent, kWork };

// Returns null both for a missing key and for an entry that is not an object, so lookups can be
// chained without checking the shape first. The pointer points into the entry and lives no longer
// than it does.
const ordered_json* member(const ordered_json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

std::string text_of(const ordered_json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string text(const ordered_json& entry, std::string_view key) {
  return text_of(member(entry, key));
}

// A value as a truth, as a script reads it.
bool truthy(const ordered_json* value) {
  // Missing and null are false, and so are false, 0, NaN and the empty string further down. Arrays
  // and objects count as true even when they are empty.
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    const double n = value->get<double>();
    return n != 0 && !std::isnan(n);
  }
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return true;
}

// A value as a number, as a script's Number() reads it.
double number_of(const ordered_json* value) {
  // A missing value gives NaN while an explicit null gives 0, so callers can tell the two apart.
  if (!value) return kNaN;
  if (value->is_null()) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    const std::string_view s = base::trim(value->get_ref<const std::string&>());
    if (s.empty()) return 0;
    // strtod needs a terminated string, which a trimmed view does not promise, hence the copy. The
    // end pointer must reach the end of the copy: "12" gives 12, but "12px" stops early and gives
    // NaN.
    std::string copy(s);
    char* end = nullptr;
    const double n = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() ? n : kNaN;
  }
  return kNaN;
}

// A value as text, as a script's String() writes it.
std::string string_of(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return export_number(value.get<double>());
  // Elements are joined by commas without spaces, and a null element leaves its place empty: [1,
  // null, "a"] becomes "1,,a". Nested arrays go through the same function and come out flat.
  if (value.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      if (!value[i].is_null()) out += string_of(value[i]);
    }
    return out;
  }
  return "[object Object]";
}

double ts_of(const ordered_json& entry) {
  const ordered_json* ts = member(entry, "ts");
  return ts && ts->is_number() ? ts->get<double>() : kNaN;
}

// A "user" entry with a truthy "said" field does not open a turn. The retry logic in
// ExportFacts::finish relies on this to find the request an error belongs to.
bool is_turn_start(const ordered_json& entry, std::string_view kind) {
  return (kind == "user" && !truthy(member(entry, "said"))) || kind == "voice_turn";
}

std::string first_line_of(std::string_view value) {
  const std::string_view trimmed = base::trim(value);
  // Without a line break find returns npos, and the min turns that into the full length. The
  // second trim removes what stood before the break, such as a carriage return.
  return std::string(base::trim(trimmed.substr(0, std::min(trimmed.find('\n'), trimmed.size()))));
}

std::string plural(std::size_t n, std::string_view one) {
  return fmt::format("{} {}{}", n, one, n == 1 ? "" : "s");
}

// A parent or id as a key the two can be matched by (strings and numbers only).
std::optional<std::string> id_key(const ordered_json* value) {
  // The prefix keeps the types apart: the string "7" becomes "s7" and the number 7 becomes "n7",
  // so they never match. Other types give no key, and such an entry is neither counted nor looked
  // up.
  if (!value) return std::nullopt;
  if (value->is_string()) return "s" + value->get<std::string>();
  if (value->is_number()) return "n" + export_number(value->get<double>());
  return std::nullopt;
}

// Entry kinds that become a plain note when they have text, with the label shown. The label
// "Handoff" is also compared in ExportItemMaker::item_of, so changing it here alone would break
// the dropping of doubled handoffs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNoteLabels = {{
    {"stopped", "Stopped"},
    {"revert", "Undo"},
    {"handoff", "Handoff"},
    {"model", "Model"},
    {"chain", "Chain"},
    {"setup", "Setup"},
    {"agent_pick", "Agent"},
    {"account_switch", "Account"},
    {"merged", "Merged"},
    {"branch", "Branch"},
    {"note", "Lumo"},
    {"interrupted", "Interrupted"},
    {"login_needed", "Sign-in"},
    {"update_needed", "Update"},
}};

// Keys are lower case because the tool kind is lowered before the lookup. Kinds not listed are
// shown under their own name by step_name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kStepNames = {{
    {"execute", "Bash"},
    {"exec", "Bash"},
    {"read", "Read"},
    {"edit", "Edit"},
    {"delete", "Delete"},
    {"move", "Move"},
    {"search", "Search"},
    {"fetch", "Fetch"},
    {"think", "Think"},
    {"todo", "Tasks"},
}};

constexpr std::array<std::string_view, 5> kHelperScripts = {"lumo_tasks.py", "lumo_ask.py", "lumo_report.py",
                                                            "lumo_permit.py", "lumo_screenshot.py"};

// Marks a user entry as a voice request. message_time and ExportItemMaker::make both test for it,
// so that the count and the written items agree.
constexpr std::string_view kVoiceStart = "A voice request from the user, relayed by Lumo";

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
  for (const auto& [from, to] : table)
    if (from == key) return to;
  return std::nullopt;
}

std::string step_name(std::string_view kind) {
  if (auto name = lookup(kStepNames, kind)) return std::string(*name);
  // A kind outside the table keeps its name with an ASCII capital, so "deploy" becomes "Deploy".
  // An empty kind and "other" say nothing useful and fall through to "Step".
  if (!kind.empty() && kind != "other") {
    std::string name(kind);
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
  }
  return "Step";
}

// The tool steps that are the system's own work rather than the user's: plan mode, questions, and
// the helper skill's scripts and files.
bool is_internal_step(const ordered_json& entry, std::string_view kind) {
  if (kind == "exitplanmode" || kind == "question") return true;
  // The space between the two fields stops a match from being formed by the end of one and the
  // start of the other, as none of the searched strings contains a space.
  const std::string said = text(entry, "text") + " " + text(entry, "title");
  return said.find("lumo-agent") != std::string::npos || said.find(".lumo/skill/") != std::string::npos ||
         std::ranges::any_of(kHelperScripts,
                             [&](std::string_view script) { return said.find(script) != std::string::npos; }) ||
         said.find(".lumo-uploads/handoff-") != std::string::npos;
}

std::string clock_of(double ms) {
  // The date takes ten characters and a space follows, so the clock starts at index 11.
  return export_date(ms).substr(11);
}

std::vector<ExportQuestionPair> question_pairs(const ordered_json& entry) {
  std::vector<ExportQuestionPair> pairs;
  const ordered_json* asked = member(entry, "question");
  const ordered_json* questions = asked ? member(*asked, "questions") : nullptr;
  if (!questions || !questions->is_array()) return pairs;
  const ordered_json* answer = member(entry, "answer");
  const ordered_json* answers = nullptr;
  if (truthy(answer) && answer->is_object()) {
    const ordered_json* cancelled = member(*answer, "cancelled");
    const bool was_cancelled = cancelled && cancelled->is_boolean() && cancelled->get<bool>();
    // A cancelled question keeps its questions in the export but loses its answers, so each pair
    // comes out unanswered.
    if (!was_cancelled) answers = member(*answer, "answers");
    if (answers && !answers->is_array()) answers = nullptr;
  }
  for (std::size_t i = 0; i < questions->size(); ++i) {
    ExportQuestionPair pair;
    pair.q = text(questions->at(i), "question");
    // Answers belong to questions by position. With two questions and one answer the second pair
    // stays unanswered, and surplus answers are ignored.
    const ordered_json* given = answers && i < answers->size() ? &answers->at(i) : nullptr;
    if (given) {
      const ordered_json* selected = member(*given, "selected");
      if (selected && selected->is_array())
        for (const ordered_json& one : *selected) pair.picked.push_back(string_of(one));
      pair.other = text(*given, "other");
    }
    pair.answered = truthy(given) && (!pair.picked.empty() || !pair.other.empty());
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::string plan_text(const ordered_json& entry) {
  const ordered_json* list = member(entry, "entries");
  double total = 0;
  double done = 0;
  // A list of steps is counted directly: three steps of which two are "completed" or "done" give
  // "2 of 3 done". Only without a list are the entry's own "total" and "done" figures used, with 0
  // for an unreadable one.
  if (list && list->is_array()) {
    total = static_cast<double>(list->size());
    for (const ordered_json& step : *list) {
      const std::string status = text(step, "status");
      if (status == "completed" || status == "done") ++done;
    }
  } else {
    total = number_of(member(entry, "total"));
    done = number_of(member(entry, "done"));
    if (std::isnan(total)) total = 0;
    if (std::isnan(done)) done = 0;
  }
  const std::string said = first_line_of(text(entry, "text"));
  return export_number(done) + " of " + export_number(total) + " done" + (said.empty() ? "" : " · " + said);
}

std::string count_text(const ordered_json* value) {
  const double n = number_of(value);
  // A missing or unreadable count is written as "0" rather than "NaN".
  return export_number(std::isnan(n) || n == 0 ? 0 : n);
}

// The time of an entry that makes a message (a "you" or "agent" item), as far as the entry alone
// tells: whether an undo dims it or its turn is hidden is the facts' to say.
std::optional<double> message_time(const ordered_json& entry) {
  // This function has to accept the same entries as the user, command and agent branches of
  // ExportItemMaker::make, or the message count in the head will differ from the messages in the
  // document. The time may be NaN, and such a message still counts.
  const double ts = ts_of(entry);
  if (truthy(member(entry, "parent"))) return std::nullopt;
  const std::string kind = text(entry, "kind");
  if (kind != "user" && kind != "command" && kind != "agent") return std::nullopt;
  const std::string said = text(entry, "text");
  if (kind == "command") return base::trim(said).empty() ? std::nullopt : std::optional(ts);
  const std::string words = strip_reply_markers(said);
  if (kind == "agent") return base::trim(words).empty() ? std::nullopt : std::optional(ts);
  // A handoff text is written as a note, not as a message, so it must not be counted.
  if (words.starts_with("[Handoff]")) return std::nullopt;
  const bool voice = words.starts_with(kVoiceStart);
  if (!(voice ? spoken_words(words) : std::string(base::trim(words))).empty()) return ts;
  // A message without words still counts if it has attachments, because make writes it with its
  // file names alone.
  const ordered_json* attachments = member(entry, "attachments");
  return attachments && attachments->is_array() && !attachments->empty() ? std::optional(ts) : std::nullopt;
}

}  // namespace

std::string export_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Whole numbers are written without a fraction or exponent, so 3.0 becomes "3" while 2.5 stays
  // "2.5". From 1e21 on the general format takes over.
  if (value == std::floor(value) && std::fabs(value) < 1e21) return fmt::format("{:.0f}", value);
  return fmt::format("{}", value);
}

std::string export_date(double ms) {
  if (!std::isfinite(ms)) return "NaN-NaN-NaN NaN:NaN";
  // floor rather than a plain cast keeps times before the epoch in the right second: -1 ms becomes
  // second -1, where a cast would give 0.
  const auto seconds = static_cast<std::time_t>(std::floor(ms / 1000));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return "NaN-NaN-NaN NaN:NaN";
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The result is in the
  // machine's local time zone.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
}

void ExportFacts::add(const ordered_json& entry) {
  const std::string kind = text(entry, "kind");
  // Each entry gets a kind, even one that matters to nobody, because the position in m_kinds is
  // the entry's index everywhere else.
  Kind kept = kOther;
  if (is_turn_start(entry, kind)) kept = kTurnStart;
  else if (kind == "error") kept = kError;
  else if (kind == "agent") kept = kAgent;
  else if (kind == "tool" || kind == "thought" || kind == "files" || kind == "plan" || kind == "question" ||
           kind == "permission")
    kept = kWork;
  // Must come before the push below: the size of m_kinds is this entry's index only until its own
  // kind is added.
  if (auto ts = message_time(entry)) m_messages.push_back({m_kinds.size(), *ts});
  m_kinds.push_back(kept);
  if (kind == "undo") {
    const ordered_json* since = member(entry, "since");
    // An undo without a "since" dims from its own time onwards.
    if (!since || since->is_null()) since = member(entry, "ts");
    m_undos.push_back({number_of(member(entry, "n")), number_of(since)});
  } else if (kind == "redo") {
    const double n = number_of(member(entry, "n"));
    // A redo cancels the latest undo with the same number and leaves earlier ones standing. An "n"
    // that is not a number equals nothing, so it cancels nothing.
    for (auto it = m_undos.rbegin(); it != m_undos.rend(); ++it)
      if (it->n == n) {
        // erase needs a forward iterator, and a reverse iterator's base lies one element past the
        // one it refers to. Stepping on by one first makes base point at the matched undo.
        m_undos.erase(std::next(it).base());
        break;
      }
  }
  if (kind == "tool")
    if (auto parent = id_key(member(entry, "parent"))) ++m_sub_steps[*parent];
}

void ExportFacts::finish() {
  // The earliest remaining undo decides, since everything from its time on is dimmed. With no
  // undos the bound stays infinite. An undo without a readable time makes it NaN, and then nothing
  // is dimmed, as no time compares as at or after NaN.
  m_dim_from = kNever;
  for (const Undo& undo : m_undos) m_dim_from = std::isnan(undo.since) ? kNaN : std::min(m_dim_from, undo.since);
  for (const Undo& undo : m_undos)
    if (std::isnan(undo.since)) m_dim_from = kNaN;
  const std::size_t n = m_kinds.size();
  m_hidden_starts.assign(n, false);
  m_errors_shown.assign(n, false);
  // The entry count serves as "no agent reply at all", since no index can equal it.
  std::size_t last_agent = n;
  for (std::size_t i = n; i-- > 0;)
    if (m_kinds[i] == kAgent) {
      last_agent = i;
      break;
    }
  std::optional<std::size_t> turn_start;
  // For user, error, user, agent (indexes 0 to 3) the last reply is 3, so the error at 1 is not
  // shown. The scan from 2 stops at once on the next turn start, nothing between 0 and 2 was work,
  // and request 0 is hidden. The resent request at 2 remains. Had a tool step come between 0 and
  // the error, request 0 would stay.
  for (std::size_t i = 0; i < n; ++i) {
    if (m_kinds[i] == kTurnStart) turn_start = i;
    if (m_kinds[i] != kError) continue;
    // An error with no agent reply after it is still the state of the chat, so it is shown. One
    // followed by a reply was overcome and is left out.
    if (last_agent == n || last_agent < i) {
      m_errors_shown[i] = true;
      continue;
    }
    if (!turn_start) continue;
    // The turn failed and was sent again: its request is hidden unless the turn did work first.
    std::size_t end = i + 1;
    while (end < n && m_kinds[end] != kTurnStart && m_kinds[end] != kAgent) ++end;
    bool worked = false;
    for (std::size_t j = *turn_start + 1; j < end && !worked; ++j) worked = m_kinds[j] == kWork || m_kinds[j] == kAgent;
    if (!worked) m_hidden_starts[*turn_start] = true;
  }
}

ExportTally ExportFacts::tally() const {
  ExportTally tally;
  // The negated comparison is deliberate in effect: a message whose time is NaN passes it and is
  // counted, whereas "ts < m_dim_from" would drop it. make keeps such a message too.
  for (const Message& message : m_messages)
    if (!(message.ts >= m_dim_from) && !hidden_start(message.index)) tally.add_message(message.ts);
  return tally;
}

bool ExportFacts::hidden_start(std::size_t index) const {
  // An index beyond the entries seen, or a call before finish has sized the list, must not read
  // past its end.
  return index < m_hidden_starts.size() && m_hidden_starts[index];
}

bool ExportFacts::error_shown(std::size_t index) const {
  return index < m_errors_shown.size() && m_errors_shown[index];
}

// The id must be a key made by id_key, prefix included, as that is how the steps were counted
// under their parent.
std::size_t ExportFacts::sub_agent_steps(const std::string& id) const {
  auto it = m_sub_steps.find(id);
  return it == m_sub_steps.end() ? 0 : it->second;
}

ExportItemMaker::ExportItemMaker(const ExportFacts& facts, const records::ExportMeta& meta)
    : m_facts(facts), m_meta(meta), m_paths(ExportPaths{meta.cwd, meta.folder, meta.home}) {}

std::string ExportItemMaker::clean(std::string_view value) const {
  // Paths are shortened first, so the masking works on the text as it will be written. Text that
  // goes into an item should pass through here.
  return mask_secrets(m_paths.shorten(value));
}

ExportItem ExportItemMaker::note(std::string label, std::string_view value) const {
  ExportItem item;
  item.type = ExportItem::Type::Note;
  item.label = std::move(label);
  item.text = clean(value);
  return item;
}

std::optional<ExportItem> ExportItemMaker::item_of(const ordered_json& entry) {
  // The index moves on for dropped entries too. Skipping a call for an entry, or making two for
  // one, would shift each later lookup of hidden requests and shown errors.
  auto item = make(entry, m_index++);
  // Only an entry that gave an item changes the flag, so dropped entries between a handoff note
  // and its handoff text do not separate the two.
  if (item) m_last_was_handoff = item->type == ExportItem::Type::Note && item->label == "Handoff";
  return item;
}

std::optional<ExportItem> ExportItemMaker::make(const ordered_json& entry, std::size_t index) {
  const double ts = ts_of(entry);
  // Steps of a sub-agent are left out here and appear only as a number on the sub-agent's own
  // note. An entry without a time is never dimmed, because NaN is not at or after the bound.
  if (truthy(member(entry, "parent")) || ts >= m_facts.dim_from() || m_facts.hidden_start(index)) return std::nullopt;
  const std::string kind = text(entry, "kind");
  const std::string said = text(entry, "text");
  ExportItem item;
  if (kind == "user") {
    const std::string words = strip_reply_markers(said);
    if (words.starts_with("[Handoff]")) {
      // The handoff was already told by the note just before, so the text handed over adds
      // nothing. Without such a note, one is made here in place of the full text.
      if (m_last_was_handoff) return std::nullopt;
      return note("Handoff", (m_meta.agent.empty() ? std::string("The agent") : m_meta.agent) +
                                 " was given the conversation so far");
    }
    item.type = ExportItem::Type::You;
    item.ts = ts;
    item.voice = words.starts_with(kVoiceStart);
    const std::string shown = item.voice ? spoken_words(words) : std::string(base::trim(words));
    if (const ordered_json* attachments = member(entry, "attachments"); attachments && attachments->is_array())
      for (const ordered_json& one : *attachments) item.files.push_back(base_name(string_of(one)));
    // Checked after the attachments are gathered, so a message of files alone survives.
    if (shown.empty() && item.files.empty()) return std::nullopt;
    item.text = clean(shown);
    return item;
  }
  if (kind == "command") {
    const std::string_view shown = base::trim(said);
    if (shown.empty()) return std::nullopt;
    item.type = ExportItem::Type::You;
    item.ts = ts;
    item.text = clean(shown);
    return item;
  }
  if (kind == "agent") {
    const std::string reply(base::trim(strip_reply_markers(said)));
    if (reply.empty()) return std::nullopt;
    item.type = ExportItem::Type::Agent;
    item.ts = ts;
    item.text = clean(reply);
    return item;
  }
  if (kind == "tool") {
    const std::string tool_kind = base::ascii_lower(text(entry, "tool_kind"));
    if (is_internal_step(entry, tool_kind)) return std::nullopt;
    if (tool_kind == "agent") {
      const ordered_json* sub = member(entry, "sub");
      const ordered_json* end = sub ? member(*sub, "end") : nullptr;
      const ordered_json* start = sub ? member(*sub, "start") : nullptr;
      const ordered_json* type = sub ? member(*sub, "type") : nullptr;
      const auto id = id_key(member(entry, "id"));
      // The entry's id is turned into a key the same way as the steps' parent, so a numeric id
      // finds only numeric parents.
      const std::size_t steps = id ? m_facts.sub_agent_steps(*id) : 0;
      const std::string title = text(entry, "title");
      std::string line = first_line_of(said.empty() ? title : said);
      // A finished sub-agent gets its times and step count, as in "Find tests — 10:02 → 10:05, 1
      // step". If its start is missing, the entry's own time stands in. Without an end only a
      // nonzero step count is added.
      if (end && end->is_number()) {
        const double from = start && start->is_number() ? start->get<double>() : ts;
        line += " — " + clock_of(from) + " → " + clock_of(end->get<double>()) + ", " + plural(steps, "step");
      } else if (steps) {
        line += " — " + plural(steps, "step");
      }
      // The sub-agent's answer: its first 300 characters on one line.
      const std::string result(base::first_scalars(base::collapse_white_space(text(entry, "output")), 300));
      if (!result.empty()) line += ". Result: " + result;
      const std::string label = type ? (type->is_string() ? type->get<std::string>() : string_of(*type)) : "Agent";
      return note("Subagent (" + label + ")", line);
    }
    const std::string status = text(entry, "status");
    item.type = ExportItem::Type::Step;
    item.name = step_name(tool_kind);
    item.text = clean(first_line_of(said.empty() ? text(entry, "title") : said));
    item.failed = status == "failed" || status == "error";
    return item;
  }
  if (kind == "files") {
    const ordered_json* files = member(entry, "files");
    // An entry that lists no files would leave an empty item, so it gives none.
    if (!files || !files->is_array() || files->empty()) return std::nullopt;
    item.type = ExportItem::Type::Files;
    for (const ordered_json& file : *files)
      item.changed.push_back({clean(text(file, "path")), count_text(member(file, "added")),
                              count_text(member(file, "removed"))});
    return item;
  }
  if (kind == "question") {
    item.type = ExportItem::Type::Question;
    item.pairs = question_pairs(entry);
    if (item.pairs.empty()) return std::nullopt;
    // Cleaning comes after the pairs are built, since "answered" was decided there on the raw
    // answer.
    for (ExportQuestionPair& pair : item.pairs) {
      pair.q = clean(pair.q);
      for (std::string& picked : pair.picked) picked = clean(picked);
      pair.other = clean(pair.other);
    }
    return item;
  }
  if (kind == "plan") return note("Plan", plan_text(entry));
  if (kind == "permission") {
    const std::string decision = text(entry, "decision");
    return note("Permission", decision.empty() ? said : said + " — " + decision);
  }
  if (kind == "error") {
    // Decided by ExportFacts::finish: only errors that no later agent reply follows are written.
    if (!m_facts.error_shown(index)) return std::nullopt;
    return note("Error", first_line_of(said));
  }
  if (kind == "screenshot") {
    std::string names;
    if (const ordered_json* paths = member(entry, "paths"); paths && paths->is_array())
      for (const ordered_json& path : *paths) names += (names.empty() ? "" : ", ") + base_name(string_of(path));
    return note("Screenshot", names);
  }
  // A fork's transcript tells where it came from in an entry of kind "fork".
  if (kind == "compacted" || kind == "cleared" || kind == "fork" || kind == "forked") {
    std::string shown(base::trim(said));
    if (kind == "compacted") {
      // 23 is the length of the searched phrase, trailing space included, and must change with it.
      // "Compacted the context: 90k to 20k" becomes "Compacted · 90k to 20k".
      if (auto at = shown.find("Compacted the context: "); at != std::string::npos)
        shown.replace(at, 23, "Compacted · ");
      if (shown.empty()) shown = "Compacted";
    }
    item.type = ExportItem::Type::Divider;
    item.text = clean(shown);
    return item;
  }
  // These notes need text to be worth a line. Kinds that match nothing, such as "undo" and "redo",
  // give no item, as their effect is already in the facts.
  if (auto label = lookup(kNoteLabels, kind)) {
    const std::string_view shown = base::trim(said);
    if (!shown.empty()) return note(std::string(*label), shown);
  }
  return std::nullopt;
}

void ExportTally::add_message(double ts) {
  // Keeps the time of the first message added, not the smallest, so messages have to be added in
  // transcript order.
  if (!first_ts) first_ts = ts;
  ++messages;
}

ExportHead export_head(const records::ExportMeta& meta, const ExportTally& tally) {
  ExportHead head;
  // A title is often the chat's first request, or an imported session's first prompt: a key in
  // it is masked as it is in the request.
  head.title = mask_secrets(base::trim(meta.title));
  if (head.title.empty()) head.title = "Chat";
  const std::string workspace =
      !meta.workspace.empty() && !meta.branch.empty() ? meta.workspace + " (" + meta.branch + ")" : meta.workspace;
  const std::string agent = !meta.agent.empty() && !meta.model.empty() ? meta.agent + " · " + meta.model : meta.agent;
  // Empty parts vanish together with their separator, so a chat without a project does not start
  // with " · ".
  const auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) {
      if (part.empty()) continue;
      if (!out.empty()) out += " · ";
      out += part;
    }
    return out;
  };
  head.where = join({meta.project, workspace, agent});
  // A creation time of 0 means none is known, and infinity lets the first message's time win
  // instead.
  const double created = meta.created ? static_cast<double>(meta.created) : kNever;
  // The argument order matters: std::min returns its first argument when the second is NaN, so a
  // first message without a time leaves the creation time in place. If neither is known the result
  // is infinite and the "Started" part is left out.
  const double started = std::min(created, tally.first_ts.value_or(kNever));
  head.dates = join({std::isfinite(started) ? "Started " + export_date(started) : "",
                     meta.updated && meta.updated != meta.created
                         ? "last message " + export_date(static_cast<double>(meta.updated))
                         : "",
                     plural(tally.messages, "message")});
  head.agent = meta.agent.empty() ? "Agent" : meta.agent;
  return head;
}

}  // namespace lumo::commands
