// Loops: a prompt repeated in one chat on a schedule. "loops.json" holds the list (indented);
// the `loop_list` reply is the same list in compact form. A chat has at most one loop.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct Loop {
  std::string folder;
  std::string sid;
  std::string prompt;
  std::uint64_t every_ms = 0;
  std::optional<std::uint32_t> times;  // runs in all; none: until stopped or "ends"
  std::uint32_t runs = 0;
  std::uint64_t created = 0;
  std::uint64_t ends = 0;  // "created" plus seven days
  std::uint64_t next_at = 0;
  std::string by;  // "you" or "agent"

  bool operator==(const Loop&) const = default;
};

// As with the chains, a failed write is an error, never an empty list.
// The `loop_list` reply.
Result<std::string> write_loop_list_json(const std::vector<Loop>& loops);
// The body of "loops.json".
Result<std::string> write_loops_json(const std::vector<Loop>& loops);

// The whole text of "loops.json"; one bad loop refuses the whole list.
Result<std::vector<Loop>> parse_loops_json(std::string_view text);

// Takes out the first loop of `loop.sid` and appends `loop`; gives back the loop taken out.
std::optional<Loop> replace_chat_loop(std::vector<Loop>& loops, Loop loop);
// Takes out the first loop of `sid`.
std::optional<Loop> take_chat_loop(std::vector<Loop>& loops, std::string_view sid);

}  // namespace lumo::records
