#include "voice/live/HistoryFit.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

bool holds_image(const Json& turn) {
  if (!turn.is_object()) return false;
  auto parts = turn.find("parts");
  if (parts == turn.end() || !parts->is_array()) return false;
  for (const Json& part : *parts)
    if (part.is_object() && part.contains("inlineData")) return true;
  return false;
}

// The length of a JSON array's compact text from its elements' lengths: brackets and commas.
std::size_t array_bytes(std::size_t element_bytes, std::size_t count) {
  return 2 + element_bytes + (count > 0 ? count - 1 : 0);
}

}  // namespace

std::optional<FittedHistory> history_as_client_content(Json message, std::size_t budget, bool keep_images) {
  if (!message.is_object()) return std::nullopt;
  auto content = message.find("clientContent");
  if (content == message.end() || !content->is_object()) return std::nullopt;
  auto turns_member = content->find("turns");
  if (turns_member == content->end() || !turns_member->is_array()) return std::nullopt;

  std::vector<Json> turns;
  turns.reserve(turns_member->size());
  for (Json& turn : *turns_member) {
    if (!keep_images && holds_image(turn)) continue;
    turns.push_back(std::move(turn));
  }
  *turns_member = Json::array();

  // Each turn is written once to learn its length; removals then only subtract. A turn's compact
  // text is the same alone as inside the array, so the sums give the array's exact length.
  const std::size_t count = turns.size();
  std::vector<std::size_t> bytes(count);
  std::vector<bool> image(count);
  std::vector<bool> kept(count, true);
  std::vector<std::size_t> image_order;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    base::JsonWriter one;
    one.value(turns[i]);
    bytes[i] = one.text().size();
    total += bytes[i];
    image[i] = holds_image(turns[i]);
    if (image[i]) image_order.push_back(i);
  }
  std::size_t alive = count;
  std::size_t next_image = 0;
  // The second living turn is searched from here on: once no image is left, only the turn after
  // the first living one goes, so this only moves forward.
  std::size_t second_from = 0;
  std::optional<std::size_t> first;
  auto remove = [&](std::size_t i) {
    kept[i] = false;
    total -= bytes[i];
    --alive;
  };
  while (alive > 0 && array_bytes(total, alive) > budget) {
    if (next_image < image_order.size()) {
      remove(image_order[next_image++]);
    } else if (alive >= 2) {
      if (!first) {
        first = 0;
        while (!kept[*first]) ++*first;
      }
      std::size_t second = std::max(second_from, *first + 1);
      while (!kept[second]) ++second;
      remove(second);
      second_from = second + 1;
    } else {
      for (std::size_t i = 0; i < count; ++i)
        if (kept[i]) remove(i);
    }
  }

  FittedHistory fitted;
  const std::size_t empty_message_bytes = base::compact_json(message).size();
  Json kept_turns = Json::array();
  kept_turns.get_ref<Json::array_t&>().reserve(alive);
  for (std::size_t i = 0; i < count; ++i) {
    if (!kept[i]) continue;
    if (image[i]) ++fitted.image_turns;
    kept_turns.push_back(std::move(turns[i]));
  }
  fitted.turns = alive;
  // The message's text with an empty turns array holds "[]"; the kept turns replace those two.
  fitted.bytes = empty_message_bytes - 2 + array_bytes(total, alive);
  *turns_member = std::move(kept_turns);
  fitted.message = std::make_unique<Json>(std::move(message));
  return fitted;
}

}  // namespace lumo::voice::live
