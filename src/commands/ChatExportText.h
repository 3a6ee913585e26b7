// The text rules of a chat's reading copy: the project's paths shortened, secrets masked, the
// user's own words of a relayed voice request, and an agent reply without its protocol lines.
#pragma once

#include "base/Regex.h"

#include <string>
#include <vector>
#include <string_view>

namespace lumo::commands {

// The folders a reading copy shortens: the chat's working folder, the project folder, the home.
struct ExportPaths {
  std::string_view cwd;
  std::string_view folder;
  std::string_view home;
};

// The working folder and the project folder (neither "/" nor the home folder), longest first,
// read relative where a path goes on inside them ("src/a.ts") and as "." where they stand alone;
// then the home folder as "~". A folder counts only where it starts the text or follows white
// space, a quote, a backtick, "(", "=", ":" or "[", and ends at "/", white space, a quote, a
// backtick, ")", ",", ":", ";", "]" or the end of a line. The patterns are made once, for the
// many texts of one chat.
class PathShortener {
 public:
  explicit PathShortener(const ExportPaths& paths);
  ~PathShortener();
  PathShortener(PathShortener&&) noexcept;
  std::string shorten(std::string_view text) const;

 private:
  struct Folder {
    std::string bare;  // the folder without its leading "/"
    base::Regex pattern;
    std::string alone;
    std::string inside;
  };
  std::vector<Folder> m_folders;
};

// Private keys, providers' API keys, tokens, credentials in URLs and values assigned to names
// that say they are secret, replaced by "••••" (prefixes kept where they say what the key is).
std::string mask_secrets(std::string_view text);

// The user's own words of a relayed voice request: the reviewed request, else the paraphrase (up
// to the next bracketed header line), else the "User: " lines of a voice conversation, else the
// whole text; trimmed.
std::string spoken_words(std::string_view text);

// An agent's text without the reply protocol's lines: "LUMO-SAY", "LUMO-ABOUT", "LUMO-PROJECT"
// and the memory block from "LUMO-MEMORY" to "LUMO-END"; trailing white space goes too.
std::string strip_reply_markers(std::string_view text);

// HTML-escaped: & < > " and ' as entities.
std::string escape_html(std::string_view text);

// The last part of a path, at "/" or "\" (the path itself when it has none).
std::string base_name(std::string_view path);

}  // namespace lumo::commands
