/*
 * Works out which project a new chat belongs to. Recent projects become labelled choices, and two
 * answers about those labels are then reduced to one project, to none named, or to a question. A
 * separate fallback works from the request's own words, comparing them and their joined neighbours
 * with the project names through a banded edit distance. The functions keep no state between calls
 * apart from the word pattern, which is compiled once.
 */
#include "voice/live/ProjectCandidates.h"

#include "base/Assert.h"
#include "base/Regex.h"
#include "base/Text.h"
#include "voice/live/LiveUtilities.h"

#include <algorithm>
#include <filesystem>

namespace lumo::voice::live {

namespace {

constexpr std::uint64_t kRecentProjectMs = 1'209'600'000;  // 14 days

// The characters of a text, each as its own bytes.
std::vector<std::string_view> characters(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. When no character can be read at
  // the front, one byte is taken instead, so the loop always advances.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::string_view one = base::first_scalars(text, 1);
    if (one.empty()) one = text.substr(0, 1);
    out.push_back(one);
    text.remove_prefix(one.size());
  }
  return out;
}

// The final component of the folder's parent, as text; empty when there is none.
std::string parent_name(std::string_view folder) {
  const std::filesystem::path parent = std::filesystem::path(std::string(folder)).parent_path();
  const std::u8string name = parent.filename().u8string();
  return base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

// Hyphens and underscores belong to a word, so "my-app" stays whole. The pattern is compiled on
// first use and shared afterwards.
const base::Regex& word_pattern() {
  static const base::Regex pattern = [] {
    auto compiled = base::Regex::compile(R"([\p{L}\p{N}_-]+)");
    LUMO_ASSERT(compiled.has_value(), "the word pattern compiles");
    return std::move(*compiled);
  }();
  return pattern;
}

}  // namespace

std::vector<ProjectChoice> new_chat_project_choices(const std::vector<RecentProjectTimes>& projects,
                                                    const std::optional<std::string>& current_folder,
                                                    std::uint64_t now_ms) {
  std::vector<const RecentProjectTimes*> kept;
  for (const RecentProjectTimes& project : projects) {
    const std::uint64_t latest = std::max(project.last_used_ms, project.latest_chat_ms);
    // A time ahead of the clock counts as age 0, so the project is kept rather than the
    // subtraction wrapping to a huge age. The limit below is strict: exactly 14 days is too old,
    // unless it is the current folder.
    const std::uint64_t age = now_ms > latest ? now_ms - latest : 0;
    if ((current_folder && *current_folder == project.folder) || age < kRecentProjectMs) kept.push_back(&project);
  }
  std::vector<ProjectChoice> out;
  for (const RecentProjectTimes* project : kept) {
    // The count includes the project itself, hence "more than 1" below. It looks at kept projects
    // alone, so a name shared with a dropped project gets no parent folder added.
    const auto same = std::count_if(kept.begin(), kept.end(), [&](const RecentProjectTimes* other) {
      return base::equals_ignoring_ascii_case(other->name, project->name);
    });
    std::string label = same > 1 ? project->name + " (" + parent_name(project->folder) + ")" : project->name;
    out.push_back({std::move(label), project->folder});
  }
  return out;
}

// Both answers must find the same label for a project to be chosen without asking. "App" and "Web"
// lead to a question offering both; "App" beside an answer that found nothing leads to a question
// offering just "App".
NewChatProject resolve_new_chat_project(const std::optional<std::string>& label,
                                        const std::optional<std::string>& decision,
                                        const std::vector<std::string>& choice_labels) {
  using Kind = ListedName::Kind;
  const ListedName by_label = match_listed_name(choice_labels, label);
  const ListedName by_decision = match_listed_name(choice_labels, decision);
  // One answer saying that no project was named is enough when the other is absent, but not when
  // the other found a project: that becomes a question.
  if ((by_label.kind == Kind::Unnamed && (by_decision.kind == Kind::Unnamed || by_decision.kind == Kind::Absent)) ||
      (by_label.kind == Kind::Absent && by_decision.kind == Kind::Unnamed))
    return {NewChatProject::Kind::Unnamed, {}};
  if (by_label.kind == Kind::Found && by_decision.kind == Kind::Found && by_label.name == by_decision.name)
    return {NewChatProject::Kind::Project, {by_label.name}};
  std::vector<std::string> named;
  for (const ListedName* match : {&by_label, &by_decision}) {
    if (match->kind == Kind::Found && std::find(named.begin(), named.end(), match->name) == named.end())
      named.push_back(match->name);
  }
  if (named.empty()) named = choice_labels;
  return {NewChatProject::Kind::Ask, std::move(named)};
}

ProjectCandidates new_chat_project_candidates(std::string_view request, const std::vector<ProjectPair>& projects,
                                              const std::optional<std::string>& preferred_folder,
                                              std::string_view default_folder) {
  // Words and names are both lowered, so case never counts as an edit.
  const std::string lowered = base::to_lower(request);
  std::vector<std::string> words;
  for (const base::Regex::Match& match : word_pattern().search_all(lowered)) words.emplace_back(match.text(lowered));
  std::vector<std::string> tokens;
  for (const std::string& word : words) {
    if (base::scalar_count(word) >= 4) tokens.push_back(word);
  }
  // Pairs are built from all words, including those too short to be tokens alone. "open lumo web"
  // gives "open", "lumo", "openlumo" and "lumoweb"; the last is one edit from a project called
  // "Lumo Web", so it matches.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::string joined = words[i] + words[i + 1];
    if (base::scalar_count(joined) >= 4) tokens.push_back(std::move(joined));
  }

  std::vector<const ProjectPair*> matches;
  for (const ProjectPair& project : projects) {
    const std::string name = base::to_lower(project.name);
    const std::size_t length = base::scalar_count(name);
    if (length < 4 || tokens.empty()) continue;
    const bool matched = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
      // A 4-character name must match exactly, since one edit in so short a name would catch too
      // many ordinary words.
      return token == name || (length >= 5 && char_edit_distance(token, name) < 2);
    });
    if (!matched) continue;
    // The folder identifies a project, so the same folder listed twice doesn't turn a clear match
    // into a choice between names.
    const bool seen = std::any_of(matches.begin(), matches.end(),
                                  [&](const ProjectPair* other) { return other->folder == project.folder; });
    if (!seen) matches.push_back(&project);
  }
  if (matches.empty()) return preferred_folder ? *preferred_folder : std::string(default_folder);
  if (matches.size() == 1) return matches.front()->folder;
  std::vector<std::string> names;
  for (const ProjectPair* project : matches) names.push_back(project->name);
  return names;
}

std::size_t char_edit_distance(std::string_view a, std::string_view b) {
  // The distance can't exceed the longer text's character count, which is at most its byte count,
  // so this limit never cuts the result short.
  return char_edit_distance_within(a, b, std::max(a.size(), b.size()));
}

// Keeps a single row of the edit table, with values capped at limit + 1. With limit 1, "sitting"
// against "kitten" still has a cell of 1 after four rows; the fifth has nothing below 2, so 2 is
// returned with two rows left undone.
std::size_t char_edit_distance_within(std::string_view a, std::string_view b, std::size_t limit) {
  std::vector<std::string_view> x = characters(a);
  std::vector<std::string_view> y = characters(b);
  if (x.size() < y.size()) std::swap(x, y);
  // Each missing character costs at least one edit, so the length difference alone can settle it.
  // Passing this test also keeps the band within the row up to the last character of the longer
  // text.
  if (x.size() - y.size() > limit) return limit + 1;
  if (y.empty()) return x.size();
  const std::size_t over = limit + 1;
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = std::min(j, over);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    const std::size_t from = i > limit ? i - limit : 1;
    const std::size_t to = std::min(y.size(), i + limit);
    // `diagonal` holds the previous row's cell to the upper left, saved before it is overwritten.
    // The cell left of the band then becomes the true first column (i deletions) or, further
    // right, a value that can't win.
    std::size_t diagonal = row[from - 1];
    row[from - 1] = from == 1 ? std::min(i, over) : over;
    std::size_t least = row[from - 1];
    for (std::size_t j = from; j <= to; ++j) {
      const std::size_t above = row[j];
      const std::size_t cell = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      row[j] = std::min(cell, over);
      diagonal = above;
      least = std::min(least, row[j]);
    }
    // The next row's band reaches one cell further right and reads this one as its upper
    // neighbour, so it must count as over the limit.
    if (to < y.size()) row[to + 1] = over;
    if (least > limit) return over;
  }
  return row[y.size()];
}

}  // namespace lumo::voice::live
