/*
 * Reads and parses chat files one after another, reusing one string's storage between them.
 */
#include "PlainReads.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace lumo::bench {

std::size_t read_chat_files_nlohmann(const std::filesystem::path& chats) {
  std::size_t read = 0;
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(chats)) {
    std::FILE* in = std::fopen((entry.path() / "session.json").c_str(), "rb");
    if (!in) continue;
    text.clear();
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      text.append(buffer, n);
    std::fclose(in);
    // With exceptions off, broken JSON parses to a discarded value, which is no object and so
    // isn't counted.
    if (nlohmann::json::parse(text, nullptr, false).is_object()) ++read;
  }
  return read;
}

}  // namespace lumo::bench
