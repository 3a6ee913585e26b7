// The JSON skimmer against a full parser: it must accept exactly the texts a strict parser
// accepts, pick the members a parser would keep, walk array elements and decode strings as the
// parser does; and walking unchecked text as checked must stay inside it.
#include "FuzzKit.h"
#include "base/JsonSkim.h"

#include <nlohmann/json.hpp>

#include <array>

using namespace lumo;
using nlohmann::ordered_json;

namespace {

// Sizes both the key list and the array of picked values. keys_for must return exactly this many
// names, because check_picks indexes all four without asking.
constexpr std::size_t kKeys = 4;

// An empty part passes wherever it points, since an empty view stands for a member that was not
// found.
bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

ordered_json parse(std::string_view text) {
  return ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The keys to pick: a few fixed ones and the first member names of the object itself.
std::vector<std::string> keys_for(const ordered_json& object) {
  // Slots go to the fixed names, then to the object's own, then to fillers: {"type":1,"a":2} gives
  // type, message, a and the empty name.
  std::vector<std::string> keys = {"type", "message"};
  // Each name once: a name asked for twice is given to the first place that asks.
  for (auto it = object.begin(); it != object.end() && keys.size() < kKeys; ++it)
    if (std::ranges::find(keys, it.key()) == keys.end()) keys.push_back(it.key());
  // At most two slots are open here, so three distinct fillers reach kKeys even if one clashes
  // with a member name. Fillers are added only when every member name is already in the list, so
  // each one asks for a member the object lacks.
  for (const char* filler : {"", "x", "y"})
    if (keys.size() < kKeys && std::ranges::find(keys, filler) == keys.end()) keys.push_back(filler);
  return keys;
}

void check_picks(std::string_view text, const ordered_json& reference) {
  const auto keys = keys_for(reference);
  std::array<std::string_view, kKeys> values{};
  const auto result = base::json_pick_members(text, {keys[0], keys[1], keys[2], keys[3]}, values);
  FUZZ_CHECK(result == base::SkimResult::Object, "a JSON object not skimmed as one");
  for (std::size_t i = 0; i < kKeys; ++i) {
    FUZZ_CHECK(inside(values[i], text), "a picked value outside the text");
    // Of a repeated name the parser keeps the last value, so for {"a":1,"a":2} the skimmer has to
    // pick 2.
    auto member = reference.find(keys[i]);
    if (member == reference.end()) {
      FUZZ_CHECK(values[i].empty(), "a member picked that is not there: " + keys[i]);
      continue;
    }
    // Even an empty string has its two quotes as text, so a member that is there can't give an
    // empty view.
    FUZZ_CHECK(!values[i].empty(), "a member not picked: " + keys[i]);
    FUZZ_CHECK(parse(values[i]) == *member, "a picked member differs from the parser's: " + keys[i]);
    if (member->is_string()) {
      auto decoded = base::decode_json_string(values[i]);
      FUZZ_CHECK(decoded && *decoded == member->get<std::string>(), "a string decoded differently");
      FUZZ_CHECK(base::decode_json_string(values[i], base::JsonTrust::Checked) == decoded,
                 "a string of checked text decoded differently");
      FUZZ_CHECK(base::json_string_equals(values[i], *decoded), "a string unequal to its own text");
    }
  }
}

void check_elements(const ordered_json& reference, std::string_view text) {
  base::JsonElements elements(text);
  std::size_t i = 0;
  while (auto element = elements.next()) {
    FUZZ_CHECK(inside(*element, text), "an element outside the text");
    // Has to stand before the index below, as operator[] on a const array does not check its
    // range.
    FUZZ_CHECK(i < reference.size(), "more elements than the parser sees");
    FUZZ_CHECK(parse(*element) == reference[i], "an element differs from the parser's");
    ++i;
  }
  FUZZ_CHECK(i == reference.size(), "fewer elements than the parser sees");

  base::JsonElements objects(text);
  std::array<std::string_view, 2> values{};
  i = 0;
  while (auto element = objects.next_object({"type", "text"}, values)) {
    const ordered_json& item = reference[i++];
    for (std::size_t k = 0; k < 2; ++k) {
      const char* key = k == 0 ? "type" : "text";
      const bool present = item.is_object() && item.contains(key);
      // For [1,{"type":"a"}] the first element must leave both values empty, the second only the
      // one for "text". The array is reused between elements, so a value left over from the one
      // before is caught too.
      FUZZ_CHECK(values[k].empty() != present, "an element's member picked wrongly");
      if (present) FUZZ_CHECK(parse(values[k]) == item[key], "an element's member differs");
    }
  }
}

// Text that is not JSON walked as checked: nothing is promised but staying inside it.
void walk_unchecked(std::string_view text) {
  std::array<std::string_view, 3> values{};
  (void)base::json_pick_members(text, {"a", "type", ""}, values, base::JsonTrust::Checked);
  for (auto value : values)
    FUZZ_CHECK(inside(value, text), "a checked walk left the text");
  base::JsonElements elements(text);
  // The cap ends the loop by itself, as nothing promises that a walk over broken text runs out of
  // elements.
  for (int n = 0; n < 64; ++n) {
    auto element = elements.next_object({"a", "type", ""}, values);
    if (!element) break;
    FUZZ_CHECK(inside(*element, text), "a checked walk left the text");
  }
  (void)base::decode_json_string(text);
  (void)base::json_string_equals(text, "a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = base::json_is_valid(text);
  FUZZ_CHECK(valid == fuzz::strict_accepts(text),
             valid ? "the skimmer took text a parser refuses" : "the skimmer refused text a parser takes");
  if (!valid) {
    std::array<std::string_view, 1> values{};
    FUZZ_CHECK(base::json_pick_members(text, {"type"}, values) == base::SkimResult::NotJson,
               "invalid text skimmed");
    walk_unchecked(text);
    return 0;
  }
  // Comparing trees recurses level by level, so deeper texts are tested for validity alone.
  if (fuzz::nesting_depth(text) > fuzz::kCheckDepth) return 0;
  const ordered_json reference = parse(text);
  if (reference.is_object()) {
    check_picks(text, reference);
  } else {
    std::array<std::string_view, 1> values{};
    FUZZ_CHECK(base::json_pick_members(text, {"type"}, values) == base::SkimResult::NotObject,
               "a value that is no object skimmed as one");
  }
  if (reference.is_array()) check_elements(reference, text);
  if (reference.is_string()) {
    // The decoder is given the bare value, so JSON's four whitespace characters are cut off both
    // ends. With one space on each side of "a", first is 1 and the closing quote is at 3, which
    // leaves 3 + 1 - 1 = 3 characters. A valid string has quotes, so neither search can fail.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::string_view value = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
    auto decoded = base::decode_json_string(value);
    FUZZ_CHECK(decoded && *decoded == reference.get<std::string>(), "a string decoded differently");
  }
  return 0;
}
