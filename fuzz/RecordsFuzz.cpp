// The record reader kit over every record the system reads from files, peers and agents. The
// input's first line names the reader (a name that is none picks one by the sum of its bytes, so
// no input is wasted); the rest is the text.
// A record that reads must also be written back in a form that reads again as the same record,
// or a saved file would not survive its next load.
#include "FuzzKit.h"
#include "base/JsonReader.h"
#include "records/Account.h"
#include "records/AgentCaches.h"
#include "records/AgentSummaries.h"
#include "records/AutoResumes.h"
#include "records/Chains.h"
#include "records/CodexUsage.h"
#include "records/DeletedChats.h"
#include "records/GitHubItems.h"
#include "records/GitHubStatus.h"
#include "records/HarnessId.h"
#include "records/JsonValue.h"
#include "records/LinkIcon.h"
#include "records/Loops.h"
#include "records/ModelCatalog.h"
#include "records/ProjectNote.h"
#include "records/RestoreJournal.h"
#include "records/RunRecord.h"
#include "records/Session.h"
#include "records/SlashCommands.h"
#include "records/SnapshotFingerprints.h"
#include "records/TailIndex.h"
#include "records/Usage.h"
#include "records/VaultRecords.h"
#include "records/VoicePace.h"
#include "records/WindowPlacement.h"
#include "records/Workspace.h"
#include "records/WorkspaceSettings.h"

#include <nlohmann/json.hpp>

#include <functional>

using namespace lumo;
using namespace lumo::records;
using nlohmann::ordered_json;

namespace {

// The three overloads let round_trip take writers that return a text, a JSON value or a Result. A
// new kind of writer result needs an overload here.
std::string text_of(std::string text) {
  return text;
}
std::string text_of(const ordered_json& value) {
  return fuzz::dump(value);
}
// A writer may fail in general, but not on a record its own parser has just accepted, so an error
// here counts as a failed check.
std::string text_of(Result<std::string> text) {
  FUZZ_CHECK(text.has_value(), "a record that was read can't be written: " + text.error().message());
  return std::move(*text);
}

// A reader of JSON values as a reader of their text: the agents' summaries are kept as values
// inside the tail index's entries.
template <auto Deserialize>
auto from_text(std::string_view text) -> decltype(Deserialize(ordered_json{})) {
  // Without exceptions, a text that is not JSON gives a discarded value. Turning it into an error
  // makes round_trip stop quietly, as it does for any other refused text.
  const ordered_json value = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(Error("not JSON"));
  return Deserialize(value);
}

// The default for round_trip's `kept`: both records are compared whole, and handing back a
// reference avoids copying them.
struct Unchanged {
  template <class T>
  const T& operator()(const T& value) const {
    return value;
  }
};

// Reads `text`; when it reads, writes the record and reads that back, which must give the same
// record, apart from what the writer leaves out by design (`kept` takes that away).
template <class Parse, class Write, class Kept = Unchanged>
void round_trip(std::string_view text, Parse parse, Write write, Kept kept = {}) {
  // Refusing a text is a correct outcome, so it ends the check without a failure. Only what the
  // parser accepted has to survive the writing.
  auto first = parse(text);
  if (!first) return;
  std::string written = text_of(write(*first));
  auto again = parse(written);
  FUZZ_CHECK(again.has_value(), "the written record does not read: " + written);
  // `kept` is applied to both sides, because the first record may hold something that the second,
  // read from the written text, can't have.
  FUZZ_CHECK(kept(*again) == kept(*first), "the written record reads differently: " + written);
}

// A credential is read from older files (to move it into the vault) and never written.
std::vector<Account> without_credentials(std::vector<Account> accounts) {
  // Works on its own copy of the list, so the record that round_trip holds stays as it was read.
  for (Account& account : accounts)
    account.credential.reset();
  return accounts;
}

// Walks a value with the reader kit the way a record reader does, taking every token: first
// asked for a kind it is not (which must leave it in place), then for its own.
Result<void> walk(base::JsonReader& r, std::size_t depth) {
  // Each branch asks for the wrong kind first. If that request took the token, the right one after
  // it would fail, and reader_kit would report the failed walk.
  switch (r.peek()) {
    case base::JsonToken::BeginObject:
      FUZZ_CHECK(!r.begin_array(), "an object opened as an array");
      TRY(r.begin_object());
      while (auto name = r.next_member()) {
        // The parity of the name's length picks between skipping a value and walking it, so one
        // object can exercise both: the value of "key" is skipped, that of "id" is walked. A
        // skipped value still has to be taken, or the next member could not be reached.
        if (name->size() % 2) {
          r.skip();
          continue;
        }
        TRY(walk(r, depth + 1));
      }
      return {};
    case base::JsonToken::BeginArray:
      FUZZ_CHECK(!r.read_text(), "an array read as a text");
      TRY(r.begin_array());
      while (r.next_element()) {
        // Arrays at an odd depth are walked element by element, the others have their elements
        // taken whole. In {"ab":[1]} the array is at depth 1, so its 1 is walked at depth 2; in
        // [[1]] the outer array is at depth 0 and the inner one is taken in one read.
        if (depth % 2)
          TRY(walk(r, depth + 1));
        else
          (void)TRY(r.read_any());
      }
      return {};
    case base::JsonToken::String:
      FUZZ_CHECK(!r.read_u64(), "a text read as a number");
      (void)TRY(r.read_text());
      return {};
    case base::JsonToken::Unsigned:
      FUZZ_CHECK(!r.read_bool(), "a number read as a boolean");
      // The depth picks which narrower read is tried. Its result is dropped because a number too
      // large for the type is no fault: 70000 at depth 0 does not fit read_u16.
      switch (depth % 4) {
        case 0:
          (void)r.read_u16();
          break;
        case 1:
          (void)r.read_u32();
          break;
        case 2:
          (void)r.read_i32();
          break;
        default:
          (void)r.read_i64();
          break;
      }
      // A narrow read that succeeded has taken the number already. One that failed must have left
      // it in place, so it still shows as Unsigned and the widest read has to take it.
      if (r.peek() == base::JsonToken::Unsigned) (void)TRY(r.read_u64());
      return {};
    case base::JsonToken::Negative:
      FUZZ_CHECK(!r.read_u64(), "a negative number read as unsigned");
      // At odd depths the 32-bit read goes first. It can't hold -3000000000, for example, which is
      // then left for read_i64 below.
      if (depth % 2) (void)r.read_i32();
      if (r.peek() == base::JsonToken::Negative) (void)TRY(r.read_i64());
      return {};
    case base::JsonToken::Number:
      FUZZ_CHECK(!r.read_i64(), "a fraction read as an integer");
      (void)TRY(r.read_f64());
      return {};
    case base::JsonToken::True:
    case base::JsonToken::False:
      FUZZ_CHECK(!r.read_text(), "a boolean read as a text");
      (void)TRY(r.read_bool());
      return {};
    case base::JsonToken::Null:
      FUZZ_CHECK(!r.read_bool(), "null read as a boolean");
      // Comes second because it takes the token; the wrong request above needs the null still in
      // place.
      FUZZ_CHECK(r.read_null(), "null not taken as null");
      return {};
    // Reached when the next token begins no value. For a text that opened, reader_kit treats this
    // error as a failure.
    default:
      return r.error("expected a value");
  }
}

void reader_kit(std::string_view text) {
  auto reader = base::JsonReader::open(text);
  // The one disagreement allowed: the kit may refuse a deeply nested text that the strict parser
  // takes. It is recognised by how the message begins, so rewording that message in the reader
  // means changing this line too.
  const bool too_deep = !reader && reader.error().message().starts_with("nesting deeper than");
  FUZZ_CHECK(reader.has_value() == fuzz::strict_accepts(text) || too_deep,
             "the reader kit and a strict parser disagree on whether this is JSON");
  if (!reader) return;
  auto walked = walk(*reader, 0);
  // Opening has already settled that the text is JSON, so no error is acceptable from here on.
  FUZZ_CHECK(walked.has_value(), "walking a value that opened failed: " + walked.error().message());
  FUZZ_CHECK(reader->at_end(), "a walk stopped before the end");
}

// Unlike from_text, this hands on the discarded value of a text that is not JSON, so the readers
// called with it must cope with that as well.
ordered_json tree(std::string_view text) {
  return ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The name is only a view, which holds because the table fills it from string literals.
struct Reader {
  std::string_view name;
  std::function<void(std::string_view)> read;
};

const std::vector<Reader>& readers() {
  // Built on the first call and kept for the whole run, so pointers to its entries stay valid. The
  // order counts: an unknown name is turned into an index, so adding or moving an entry changes
  // which reader such inputs reach.
  static const std::vector<Reader> table = {
      {"kit", reader_kit},
      {"accounts",
       [](std::string_view t) {
         // The only entry that passes a `kept`, since the credentials it reads are not written
         // back.
         round_trip(t, parse_accounts_json, write_accounts_json, without_credentials);
       }},
      {"context-windows",
       [](std::string_view t) { round_trip(t, parse_context_windows_json, write_context_windows_json); }},
      {"claude-resolved",
       [](std::string_view t) { round_trip(t, parse_claude_resolved_json, write_claude_resolved_json); }},
      {"codex-models", [](std::string_view t) { (void)parse_codex_models_cache(t); }},
      {"claude-meta", [](std::string_view t) { round_trip(t, from_text<deserialize_claude_meta>, claude_meta_to_value); }},
      {"codex-meta", [](std::string_view t) { round_trip(t, from_text<deserialize_codex_meta>, codex_meta_to_value); }},
      {"gemini-meta", [](std::string_view t) { round_trip(t, from_text<deserialize_gemini_meta>, gemini_meta_to_value); }},
      {"pi-meta", [](std::string_view t) { round_trip(t, from_text<deserialize_pi_meta>, pi_meta_to_value); }},
      {"resume", [](std::string_view t) { round_trip(t, parse_resume_json, write_resume_json); }},
      {"chains", [](std::string_view t) { round_trip(t, parse_chains_json, write_chains_json); }},
      {"deleted", [](std::string_view t) { round_trip(t, parse_deleted_json, write_deleted_json); }},
      {"agent-internal",
       [](std::string_view t) { round_trip(t, parse_agent_internal_json, write_agent_internal_json); }},
      {"gh-item", [](std::string_view t) { round_trip(t, parse_gh_item_json, write_gh_item_json); }},
      {"pr-comments",
       [](std::string_view t) { round_trip(t, parse_pr_comment_list_json, write_pr_comment_list_json); }},
      {"gh-lines",
       [](std::string_view t) {
         (void)parse_gh_user_line(t);
         (void)gh_version_line(t);
         (void)parse_harness_id(t);
       }},
      {"link-icon",
       [](std::string_view t) {
         round_trip(t, parse_link_icon_entry, write_link_icon_entry);
         (void)collect_link_icon("example.com.json", t, 1'700'000'000);
       }},
      {"loops", [](std::string_view t) { round_trip(t, parse_loops_json, write_loops_json); }},
      {"model-catalog",
       [](std::string_view t) { round_trip(t, parse_model_catalog_json, model_catalog_to_json); }},
      {"project-note",
       [](std::string_view t) {
         round_trip(t, parse_project_note_json, write_project_note_json);
         (void)with_note_version({}, t, std::nullopt, 1'700'000'000'000, "user");
         (void)project_note_versions(t, t);
       }},
      {"journal-step", [](std::string_view t) { round_trip(t, parse_journal_step_json, journal_step_line); }},
      {"journal", [](std::string_view t) { (void)read_journal_steps(t); }},
      {"run-record", [](std::string_view t) { round_trip(t, parse_saved_json, write_run_record_json); }},
      {"session", [](std::string_view t) { round_trip(t, parse_session_json, session_json_pretty); }},
      {"slash-commands",
       [](std::string_view t) {
         // round_trip calls its writer with the record alone, so the lambda splits it into the two
         // arguments this writer takes.
         round_trip(t, parse_slash_commands_json, [](const SavedCommands& saved) {
           return write_slash_commands_json(saved.at, saved.commands);
         });
       }},
      {"seen-file", [](std::string_view t) { round_trip(t, parse_seen_file_json, write_seen_file_json); }},
      {"seen-map", [](std::string_view t) { round_trip(t, seen_map_from_text, seen_file_text); }},
      {"tail-index", [](std::string_view t) { round_trip(t, parse_tail_index_json, write_tail_index_json); }},
      {"usage", [](std::string_view t) { round_trip(t, parse_usage_json, write_usage_map_json); }},
      {"vault", [](std::string_view t) { round_trip(t, parse_vault_json, write_vault_json); }},
      {"vault-head",
       [](std::string_view t) {
         round_trip(t, parse_vault_head_json, write_vault_head_json);
         (void)vault_head_of(t);
       }},
      {"voice-pace", [](std::string_view t) { round_trip(t, parse_voice_pace_json, write_voice_pace_json); }},
      {"workspace", [](std::string_view t) { round_trip(t, parse_workspace_json, workspace_json_pretty); }},
      {"workspace-toml",
       [](std::string_view t) {
         (void)parse_workspace_settings_toml(t);
         // There is no writer to pair with these two calls and their results are dropped, so they
         // only have to return normally.
         fuzz::SilentLogger log;
         (void)workspace_settings_or_defaults(t, "workspace.toml", log);
       }},
      {"setup",
       [](std::string_view t) {
         round_trip(t, parse_setup_json, write_setup_json);
         (void)setup_or_fallback(t);
       }},
      {"window-values",
       [](std::string_view t) {
         (void)JsonValue::parse(t);
         const ordered_json value = tree(t);
         (void)deserialize_rect(value);
         (void)deserialize_edge(value);
         (void)deserialize_want(value);
         (void)read_last_state(value);
       }},
      {"meta-values",
       [](std::string_view t) {
         // The entries named after each agent stop at text that is not JSON. Here the same four
         // deserializers also get the discarded value.
         const ordered_json value = tree(t);
         (void)deserialize_claude_meta(value);
         (void)deserialize_codex_meta(value);
         (void)deserialize_gemini_meta(value);
         (void)deserialize_pi_meta(value);
         (void)usage_from_codex_rate_limits(value, 1'700'000'000'000);
       }},
      {"github-values",
       [](std::string_view t) {
         const ordered_json value = tree(t);
         (void)summarize_status_checks(value);
         (void)pr_status_from_gh(value);
         // Indexing a const array does not check the range, so the size is tested first:
         // [[],[],[]] goes on, [[],[]] does not.
         if (value.is_array() && value.size() == 3)
           (void)pr_comments_from_github(value[0], value[1], value[2]);
       }},
  };
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  // Without a line feed there is no text after the name. An empty text after one is still read.
  if (feed == std::string_view::npos) return 0;
  const std::string_view name = input.substr(0, feed);
  const auto& table = readers();
  const Reader* reader = nullptr;
  for (const Reader& r : table)
    if (r.name == name) reader = &r;
  if (!reader) {
    std::size_t sum = 0;
    // Summing as unsigned char keeps bytes from 0x80 up positive where plain char is signed, so a
    // name picks the same reader on every platform. The name "a" sums to 97, and 97 % 38 entries
    // is index 21, "journal"; an empty name sums to 0 and picks "kit".
    for (unsigned char c : name)
      sum += c;
    reader = &table[sum % table.size()];
  }
  reader->read(input.substr(feed + 1));
  return 0;
}
