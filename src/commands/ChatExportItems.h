// A chat's transcript entries made into the items of its reading copy, in two passes over the
// transcript so that no pass holds more than one entry: the first learns what later entries say
// about earlier ones (undone turns, failed messages sent again, a sub-agent's steps), the second
// makes each entry's item.
#pragma once

#include "commands/ChatExportText.h"
#include "records/ChatSearch.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo::commands {

struct ExportQuestionPair {
  std::string q;
  std::vector<std::string> picked;
  std::string other;
  bool answered = false;
};

struct ExportFileCount {
  std::string path;
  std::string added;  // written as the transcript held the number
  std::string removed;
};

struct ExportItem {
  enum class Type { You, Agent, Step, Files, Question, Note, Divider };
  Type type = Type::Note;
  double ts = 0;           // you, agent
  std::string text;        // you, agent, step, note, divider
  std::vector<std::string> files;  // you: attachment names
  bool voice = false;      // you
  std::string name;        // step
  bool failed = false;     // step
  std::string label;       // note
  std::vector<ExportFileCount> changed;    // files
  std::vector<ExportQuestionPair> pairs;   // question
};

struct ExportTally;

// The first pass: fed every exported entry in order, then finished.
class ExportFacts {
 public:
  void add(const nlohmann::ordered_json& entry);
  void finish();
  // Once finished: the messages the document shows (its "you" and "agent" items), for its head.
  ExportTally tally() const;

  // Entries at or after this time belong to an undone turn (NaN or infinity: none).
  double dim_from() const { return m_dim_from; }
  bool hidden_start(std::size_t index) const;
  bool error_shown(std::size_t index) const;
  std::size_t sub_agent_steps(const std::string& id) const;

 private:
  struct Undo {
    double n;
    double since;
  };
  // An entry that makes a message unless an undo dims it or its turn is hidden.
  struct Message {
    std::size_t index;
    double ts;
  };
  std::vector<std::uint8_t> m_kinds;
  std::vector<Message> m_messages;
  std::vector<Undo> m_undos;
  std::map<std::string, std::size_t, std::less<>> m_sub_steps;
  std::vector<bool> m_hidden_starts;
  std::vector<bool> m_errors_shown;
  double m_dim_from = 0;
};

// The second pass: fed the same entries in the same order, it answers each one's item, if any.
class ExportItemMaker {
 public:
  ExportItemMaker(const ExportFacts& facts, const records::ExportMeta& meta);
  std::optional<ExportItem> item_of(const nlohmann::ordered_json& entry);

 private:
  std::optional<ExportItem> make(const nlohmann::ordered_json& entry, std::size_t index);
  ExportItem note(std::string label, std::string_view text) const;
  std::string clean(std::string_view text) const;

  const ExportFacts& m_facts;
  const records::ExportMeta& m_meta;
  PathShortener m_paths;
  std::size_t m_index = 0;
  bool m_last_was_handoff = false;
};

// The document's head: the title, where the chat ran, its dates and count of messages.
struct ExportHead {
  std::string title;
  std::string where;
  std::string dates;
  std::string agent;  // the agent's name over its replies
};

// What the head needs from the items: the first time of a message and how many there are.
struct ExportTally {
  std::optional<double> first_ts;
  std::size_t messages = 0;
  void add_message(double ts);
};

ExportHead export_head(const records::ExportMeta& meta, const ExportTally& tally);

// "YYYY-MM-DD HH:MM" in local time.
std::string export_date(double ms);

// A number as the page wrote it (integers without a fraction).
std::string export_number(double value);

}  // namespace lumo::commands
