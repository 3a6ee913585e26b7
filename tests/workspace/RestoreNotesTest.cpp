/*
 * Pins the exact wording of the notes shown after a restore or a redo, singular and plural. The
 * notes are built from plain lists and ids, so no repository is needed.
 */
#include "workspace/RestoreNotes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

using Paths = std::vector<std::string>;

TEST(RestoreNotes, RedoRemovedNote) {
  // A full id of 40 digits, of which the notes show the first ten, 0123456789.
  const std::string held = "0123456789abcdef0123456789abcdef01234567";
  // With nothing removed there is no note at all, rather than an empty text.
  EXPECT_FALSE(redo_removed_note({}, held, "refs/k"));
  EXPECT_EQ(redo_removed_note({"src/a.txt"}, held, "refs/k"),
            "Redo removed src/a.txt, which was made after the Undo. Lumo kept it in snapshot 0123456789 (refs/k): "
            "to bring it back, run git restore --source 0123456789 -- src/a.txt in the repo's top folder.");
  EXPECT_EQ(redo_removed_note({"a", "b", "c", "d", "e", "f", "g"}, held, "refs/k"),
            "Redo removed a, b, c, d, e and 2 more, which were made after the Undo. Lumo kept them in snapshot "
            "0123456789 (refs/k): to bring them back, run git restore --source 0123456789 -- <file> in the repo's "
            "top folder.");
}

TEST(RestoreNotes, SubmoduleNoteAndSmallTexts) {
  EXPECT_FALSE(submodule_note({}));
  EXPECT_EQ(submodule_note({"lib"}),
            "Everything else went back, but the submodule lib stays at the newer commit: Lumo doesn't change "
            "submodules. To go back, run git checkout there, then git add.");
  // Every submodule is named, however many.
  EXPECT_EQ(submodule_note({"a", "b", "c", "d", "e", "f"}),
            "Everything else went back, but the submodules a, b, c, d, e, f stay at the newer commit: Lumo doesn't "
            "change submodules. To go back, run git checkout there, then git add.");
  EXPECT_EQ(add_full_stop("x can't be put back"), "x can't be put back.");
  EXPECT_EQ(restore_failure_text("boom"), "Restore couldn't finish: boom");
  // The sixth name is the first to be counted instead of named, so the rest can be as small as "1
  // more".
  EXPECT_EQ(first_five_names(Paths{"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e and 1 more");
}

}  // namespace
}  // namespace lumo::workspace
