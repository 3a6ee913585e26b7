#include "harness/accounts/SigninInfo.h"

#include "base/Base64.h"
#include "base/JsonTree.h"
#include "harness/detail/AgentJsonReaders.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

using records::HarnessId;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kOpenAiProfileClaim = "https://api.openai.com/profile";
constexpr std::string_view kOpenAiAuthClaim = "https://api.openai.com/auth";

std::optional<Json> read_agent_json(const std::filesystem::path& path, base::Clock& clock) {
  auto text = platform::read_bytes_retry(path, clock);
  if (!text) return std::nullopt;
  auto value = base::parse_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> nonempty_text_at(const Json& value,
                                            std::initializer_list<std::string_view> names) {
  const std::string* text = base::string_member_at(value, names);
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::string> claims_email(const Json& claims) {
  if (const std::string* email = base::string_member(claims, "email")) return *email;
  if (const std::string* email = base::string_member_at(claims, {kOpenAiProfileClaim, "email"}))
    return *email;
  return std::nullopt;
}

std::string upper_first(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

SigninInfo claude_info(const Json& file) {
  SigninInfo info;
  auto email = nonempty_text_at(file, {"oauthAccount", "emailAddress"});
  auto org = nonempty_text_at(file, {"oauthAccount", "organizationName"});
  info.label = email ? email : org;
  if (email && org) info.detail = org;
  return info;
}

SigninInfo codex_info(const Json& file) {
  SigninInfo info;
  const std::string* token = base::string_member_at(file, {"tokens", "id_token"});
  if (!token) return info;
  auto claims = jwt_payload(*token);
  if (!claims || !claims->is_object()) return info;
  info.label = claims_email(*claims);
  if (const std::string* plan = base::string_member_at(*claims, {kOpenAiAuthClaim, "chatgpt_plan_type"}))
    info.detail = "ChatGPT " + upper_first(*plan);
  return info;
}

SigninInfo opencode_info(const Json& file) {
  SigninInfo info;
  if (!file.is_object()) return info;
  info.providers = json_object_keys(file);
  std::sort(info.providers.begin(), info.providers.end());
  bool identity_found = false;
  for (const auto& [key, entry] : file.items()) {
    const std::string* type_member = base::string_member(entry, "type");
    std::string type = type_member ? *type_member : "";
    if (!info.badge) {
      if (key == "zen" || key == "opencode-zen")
        info.badge = "OpenCode Zen";
      else if (key == "opencode-go")
        info.badge = "OpenCode Go";
      else if (key == "opencode" && !type.empty() && type != "free")
        info.badge = "OpenCode Go";
    }
    if (identity_found || type != "oauth") continue;
    for (std::string_view token_key : {"id_token", "access", "access_token"}) {
      const std::string* token = base::string_member(entry, token_key);
      if (!token) continue;
      auto claims = jwt_payload(*token);
      if (!claims) continue;
      if (auto email = claims_email(*claims)) {
        info.label = *email;
        info.detail = key == "openai" ? "ChatGPT" : key == "google" ? "Google" : key;
        identity_found = true;
        break;
      }
    }
    if (identity_found) continue;
    const std::string* login = base::string_member(entry, "login");
    const std::string* user = base::string_member(entry, "user");
    if (login || user) {
      info.label = login ? *login : *user;
      info.detail = key;
      identity_found = true;
    }
  }
  return info;
}

std::filesystem::path signin_file(HarnessId agent, const std::optional<std::filesystem::path>& account_home,
                                  const std::filesystem::path& user_home) {
  switch (agent) {
    case HarnessId::Claude: return account_home ? *account_home / ".claude.json" : user_home / ".claude.json";
    case HarnessId::Codex: return account_home ? *account_home / "auth.json" : user_home / ".codex" / "auth.json";
    case HarnessId::OpenCode:
      return account_home ? *account_home / "opencode" / "auth.json"
                          : user_home / ".local" / "share" / "opencode" / "auth.json";
    case HarnessId::Pi: return account_home ? *account_home / "auth.json" : user_home / ".pi" / "agent" / "auth.json";
    case HarnessId::Gemini:
    case HarnessId::Cursor: break;
  }
  return {};
}

// A text in double quotes with its quotes and backslashes escaped, so the same facts always give
// the same line and no text can pass for another.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string debug_form(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_form(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(list[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<Json> jwt_payload(std::string_view token) {
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  std::string standard;
  standard.reserve(payload.size() + 3);
  for (char c : payload) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain)
      standard.push_back(c);
    else if (c == '-')
      standard.push_back('+');
    else if (c == '_')
      standard.push_back('/');
    else
      return std::nullopt;
  }
  if (standard.size() % 4 == 1) return std::nullopt;
  while (standard.size() % 4 != 0) standard.push_back('=');
  auto bytes = base::base64_decode(standard);
  if (!bytes) return std::nullopt;
  auto value = base::parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

const SigninReaders& no_signin_readers() {
  // Holds nothing: shared by every sign-in read without the agent registry.
  static const NoSigninReaders none;
  return none;
}

SigninInfo agent_signin_info(HarnessId agent, const std::optional<std::filesystem::path>& account_home,
                             const SigninSources& sources) {
  std::filesystem::path user_home = sources.user_home.value_or("");
  if (agent == HarnessId::Cursor) {
    SigninInfo info;
    info.label = sources.readers.get().cursor_email(user_home);
    return info;
  }
  if (agent == HarnessId::Gemini) return {};
  auto file = read_agent_json(signin_file(agent, account_home, user_home), *sources.clock);
  if (!file) return {};
  switch (agent) {
    case HarnessId::Claude: return claude_info(*file);
    case HarnessId::Codex: return codex_info(*file);
    case HarnessId::OpenCode:
    case HarnessId::Pi: return opencode_info(*file);
    case HarnessId::Gemini:
    case HarnessId::Cursor: break;
  }
  return {};
}

std::string agent_signin_detail(HarnessId agent, const std::optional<std::filesystem::path>& account_home,
                                const SigninSources& sources) {
  SigninInfo info = agent_signin_info(agent, account_home, sources);
  std::string extra;
  if (agent == HarnessId::Codex) {
    auto file = read_agent_json(signin_file(agent, account_home, sources.user_home.value_or("")), *sources.clock);
    if (file) {
      const std::string* mode = base::string_member(*file, "auth_mode");
      bool has_key = base::string_member(*file, "OPENAI_API_KEY") != nullptr;
      extra = "auth:" + (mode ? *mode : std::string()) + ":" + (has_key ? "true" : "false");
    } else {
      extra = "no-auth";
    }
  } else if (agent == HarnessId::Gemini) {
    std::filesystem::path folder =
        account_home ? *account_home
                     : sources.gemini_home.value_or(sources.user_home.value_or("") / ".gemini");
    std::optional<std::string> type = sources.readers.get().antigravity_auth_type(folder);
    std::error_code ec;
    bool token = std::filesystem::is_regular_file(folder / "antigravity-acp" / "acp_token.json", ec);
    extra = debug_form(type) + ":" + (token ? "true" : "false");
  }
  return debug_form(info.label) + "|" + debug_form(info.detail) + "|" + debug_form(info.badge) + "|" +
         debug_form(info.providers) + "|" + extra;
}

}  // namespace lumo::harness
