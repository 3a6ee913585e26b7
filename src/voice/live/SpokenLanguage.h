// The Indian language the user speaks, told by the script of their words, and the instruction
// that has the voice say a short statement in it (or in whatever language the user speaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::routing {

// "Hindi", "Bengali", "Tamil", "Telugu", "Kannada" or "Malayalam" when at least two characters of
// the text lie in that language's Unicode block and no other of the six blocks has more (a tie
// goes to the later of Malayalam, Tamil, Telugu, Kannada, Hindi, Bengali); none otherwise.
// Invalid UTF-8 sequences count as no character.
std::optional<std::string_view> detect_indic_language(std::string_view text);

// "Tell the user in <language> (or: in the language they are speaking), in ONE short sentence,
// <statement> — keep the chat's name as it is; add nothing."; the statement begins "that ...".
std::string speak_line(std::optional<std::string_view> language, std::string_view statement);

}  // namespace lumo::voice::routing
