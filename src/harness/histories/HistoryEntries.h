// The transcript entries made from an agent's own history: "user", "agent", "thought" and "tool"
// entries shaped like the ones Lumo records for its own turns, with what is not worth showing
// dropped, consecutive agent texts merged and lengths limited, and a short kind and title for
// every tool call from its name and arguments.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumo::harness {

// Longest thought text and tool output kept, and longest tool title line, in characters.
inline constexpr std::size_t kHistoryThoughtLimit = 8000;
inline constexpr std::size_t kHistoryOutputLimit = 4000;
inline constexpr std::size_t kHistoryTitleLimit = 200;

// The entries of one parse of a history (or one database sync), in order, with the tool calls
// found by their ids. A later tool entry with the same id takes the id over.
class HistoryEntries {
 public:
  HistoryEntries();
  ~HistoryEntries();
  HistoryEntries(HistoryEntries&&) noexcept;
  HistoryEntries& operator=(HistoryEntries&&) noexcept;

  // Nothing when the trimmed text is empty or begins with "<", "[Request interrupted" or
  // "Caveat: The messages below" (tags and notes that the agent wrote, not the user).
  void push_user(std::string_view text, std::uint64_t ts);
  // Appended to the previous entry, after an empty line, when that is an agent entry too.
  void push_agent(std::string_view text, std::uint64_t ts);
  void push_thought(std::string_view text, std::uint64_t ts);
  // `title` is cut to its first line and kHistoryTitleLimit characters.
  void push_tool(std::string id, std::string tool_kind, std::string_view title, std::uint64_t ts);
  // Sets the result of the tool entry with that id: "output" (trimmed and cut), and "status"
  // "failed" when it failed. A result for an id this list never saw changes nothing.
  void set_tool_output(std::string_view id, std::string_view output, bool failed);

  const std::vector<nlohmann::ordered_json>& entries() const;
  std::vector<nlohmann::ordered_json> take();

 private:
  std::vector<nlohmann::ordered_json> m_entries;
  std::unordered_map<std::string, std::size_t> m_tools;
};

// The text of a message content value: a text itself; of an array the "text" members (or the
// elements that are texts) joined by line feeds; of an object its non-empty "text"; else "".
std::string history_content_text(const nlohmann::ordered_json& value);

struct ToolSummary {
  std::string kind;  // "execute", "read", "edit", "search", "task", "fetch", "todo" or the name lowered
  std::string title;
  bool operator==(const ToolSummary&) const = default;
};

// The kind and title of a tool call from its name, its arguments (any JSON value) and the agent's
// working folder (may be empty), paths shown relative to that folder when they lie under it.
ToolSummary history_tool_summary(std::string_view name, const nlohmann::ordered_json& arguments,
                                 std::string_view folder);

}  // namespace lumo::harness
