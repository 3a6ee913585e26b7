/*
 * Builds sentences for the user from lists of paths, as plain string work. The two note builders
 * give nothing for an empty list, and otherwise choose singular or plural wording by whether there
 * is exactly one path.
 */
#include "workspace/RestoreNotes.h"

namespace lumo::workspace {

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += separator;
    text += texts[i];
  }
  return text;
}

// Seven paths a to g give "a, b, c, d, e and 2 more"; five or fewer are named in full.
std::string first_five_names(const std::vector<std::string>& paths) {
  const std::size_t shown = paths.size() < 5 ? paths.size() : 5;
  std::string names = join_texts(std::vector<std::string>(paths.begin(), paths.begin() + shown), ", ");
  if (paths.size() > 5) names += " and " + std::to_string(paths.size() - 5) + " more";
  return names;
}

std::optional<std::string> redo_removed_note(const std::vector<std::string>& paths, std::string_view held,
                                             std::string_view keep_ref) {
  if (paths.empty()) return std::nullopt;
  const std::string shortened(held.substr(0, 10));
  const bool one = paths.size() == 1;
  return "Redo removed " + first_five_names(paths) + (one ? ", which was" : ", which were") +
         " made after the Undo. Lumo kept " + (one ? "it" : "them") + " in snapshot " + shortened + " (" +
         std::string(keep_ref) + "): to bring " + (one ? "it" : "them") + " back, run git restore --source " +
         shortened + " -- " + (one ? paths.front() : std::string("<file>")) + " in the repo's top folder.";
}

// Names all the submodules, without the cut after five, since each needs its own checkout.
std::optional<std::string> submodule_note(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  const bool one = paths.size() == 1;
  return std::string("Everything else went back, but the ") + (one ? "submodule " : "submodules ") +
         join_texts(paths, ", ") + (one ? " stays" : " stay") +
         " at the newer commit: Lumo doesn't change submodules. To go back, run git checkout there, then git add.";
}

std::string add_full_stop(std::string_view text) { return std::string(text) + "."; }

std::string restore_failure_text(std::string_view text) { return "Restore couldn't finish: " + std::string(text); }

}  // namespace lumo::workspace
