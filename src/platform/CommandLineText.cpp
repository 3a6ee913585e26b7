#include "platform/CommandLineText.h"

#include "base/Base64.h"

namespace lumo::platform {

std::string quote_windows_arg(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string quote_arg_wide(std::string_view arg) {
  // Backslashes and double quotes are ASCII, and UTF-8 never uses their bytes inside another
  // character, so walking bytes gives the same text as walking UTF-16 units.
  std::string out = "\"";
  std::size_t run = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '"') {
      out.append(2 * run + 1, '\\');
    } else {
      out.append(run, '\\');
    }
    run = 0;
    out.push_back(c);
  }
  out.append(2 * run, '\\');
  out.push_back('"');
  return out;
}

std::string powershell_quote(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B are the bytes E2 80 98 to E2 80 9B; PowerShell reads each as a quote.
    std::string_view three = text.substr(i, 3);
    if (three.size() == 3 && three[0] == '\xE2' && three[1] == '\x80' &&
        static_cast<unsigned char>(three[2]) >= 0x98 && static_cast<unsigned char>(three[2]) <= 0x9B) {
      out += three;
      out += three;
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  out.push_back('\'');
  return out;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string powershell_encoded_command(std::string_view script) {
  std::string bytes;
  bytes.reserve(script.size() * 2);
  auto put = [&](char16_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  };
  for (std::size_t i = 0; i < script.size();) {
    unsigned char c = static_cast<unsigned char>(script[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < script.size()) {
      cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(script[i + 1]) & 0x3F);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < script.size()) {
      cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(script[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(script[i + 2]) & 0x3F);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < script.size()) {
      cp = ((c & 0x07) << 18) | ((static_cast<unsigned char>(script[i + 1]) & 0x3F) << 12) |
           ((static_cast<unsigned char>(script[i + 2]) & 0x3F) << 6) |
           (static_cast<unsigned char>(script[i + 3]) & 0x3F);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return base::base64_encode(bytes);
}

std::string shell_quoted_path(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string prefix;
  const bool drive = text.size() >= 3 &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && text[2] == '/';
  if (drive) {
    prefix = text.substr(0, 3);
    text.erase(0, 3);
  }
  // Inside double quotes a shell would expand "$" and a backtick, and a '"' would end the word.
  if (text.find_first_of("$`\"") == std::string::npos) return prefix + '"' + text + '"';
  return prefix + sh_quote(text);
}

}  // namespace lumo::platform
