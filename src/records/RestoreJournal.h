// The restore journal: one entry (`Step`) per line, appended in the order a restore does things, so
// that a restore cut short can be finished or rolled back by the next one. This is the line format
// and the reading of a journal's text; the journal file, its lock and what a restore does with the
// steps belong to the snapshot code.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::records {

// How a saved copy's content is kept: "Any" (nothing particular), {"Blob": "<git object id>"} or
// {"Print": "<content print>"}.
struct Held {
  enum class Kind { Any, Blob, Print };
  Kind kind = Kind::Any;
  std::string text;  // empty for Any

  bool operator==(const Held&) const = default;
};

// The kinds of entry, each with its fields in written order. Paths are the snapshot code's path
// texts; `time` is a file's modification time as decimal nanoseconds since the Unix epoch (empty
// before the epoch), compared as text.
namespace step {

struct Begin {
  JsonValue op;                   // the operation, as the caller gave it
  std::string top;                // the work tree's top folder
  std::vector<std::string> plan;  // repository-relative paths the restore will change
  bool operator==(const Begin&) const = default;
};
struct Saved {  // a file is about to be replaced
  std::string rel;
  std::string full;
  std::string saved;  // where its copy was put
  std::uint64_t len = 0;
  std::string time;
  Held held;
  bool operator==(const Saved&) const = default;
};
struct Created {  // a file that did not exist was created
  std::string rel;
  std::string full;
  bool operator==(const Created&) const = default;
};
struct Wrote {
  std::string full;
  std::uint64_t len = 0;
  std::string time;
  bool operator==(const Wrote&) const = default;
};
struct MadeDir {
  std::string full;
  bool operator==(const MadeDir&) const = default;
};
struct RemovedDir {
  std::string full;
  bool operator==(const RemovedDir&) const = default;
};
struct Renamed {
  std::string from;
  std::string to;
  bool operator==(const Renamed&) const = default;
};
struct Index {  // the git index changed; `undo` holds the "update-index -z --index-info" records
  std::string undo;
  bool operator==(const Index&) const = default;
};
struct Applied {  // every change of the restore is in place
  JsonValue after;
  bool operator==(const Applied&) const = default;
};

}  // namespace step

using Step = std::variant<step::Begin, step::Saved, step::Created, step::Wrote, step::MadeDir,
                          step::RemovedDir, step::Renamed, step::Index, step::Applied>;

// The journal line of a step: one compact object, "s" first, then the kind's fields, and a line
// feed. Fails with "path contains invalid UTF-8 characters" when a text of the entry is not valid
// UTF-8 (written lossily it would send a rollback to the wrong file).
Result<std::string> journal_step_line(const Step& step);

// One line (white space around the object is allowed, so CR LF lines read too).
Result<Step> parse_journal_step_json(std::string_view text);

struct JournalSteps {
  std::vector<Step> steps;  // up to the first line that does not read
  // A line after the first unreadable one holds more than white space and NUL characters: the
  // journal was damaged in its middle, not merely cut at its end.
  bool non_blank_after = false;
};

// Reads a journal file's bytes (decoded lossily as UTF-8) line by line.
JournalSteps read_journal_steps(std::string_view bytes);
// The restore's first Begin step; none means the journal stands for no restore.
const step::Begin* journal_begin(const std::vector<Step>& steps);

}  // namespace lumo::records
