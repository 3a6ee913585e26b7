#include "commands/LumoAccountCommands.h"

#include "backend/AccountDetails.h"
#include "backend/AnalyticsQueue.h"
#include "backend/BackendRequest.h"
#include "backend/ServerClient.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "base/Url.h"
#include "commands/CommandRegistry.h"
#include "store/ChatLocator.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;
using backend::BackendErrorKind;
using backend::BackendOutcome;
using backend::HttpMethod;

constexpr std::chrono::seconds kAccountCallTimeout{20};

// What a command does with the server's outcome; it answers the call, now or later.
using AccountFinish = std::move_only_function<void(AsyncCall, BackendOutcome)>;

// Makes the request for `call` with `send` and hands the outcome on.
void ask_client(AsyncCall call, std::move_only_function<void(backend::ServerClient&, backend::BackendDone)> send,
                AccountFinish finish) {
  backend::ServerClient& client = call.context().backend.client;
  send(client, [call = std::move(call), finish = std::move(finish)](BackendOutcome outcome) mutable {
    finish(std::move(call), std::move(outcome));
  });
}

// Sends `method` to `path` with `body` for `call` and hands the outcome on.
void ask_server(AsyncCall call, HttpMethod method, std::string path, std::optional<Json> body,
                AccountFinish finish) {
  std::optional<records::JsonValue> value;
  if (body) value = records::JsonValue(std::move(*body));
  ask_client(
      std::move(call),
      [method, path = std::move(path), value = std::move(value)](backend::ServerClient& client,
                                                                  backend::BackendDone done) mutable {
        client.request(method, std::move(path), std::move(value), kAccountCallTimeout, std::move(done));
      },
      std::move(finish));
}

// The server's body as the answer, or its failure's message as the error.
void answer_body(AsyncCall call, BackendOutcome outcome) {
  if (!outcome) return call.reply(Error(std::move(outcome.error().message)));
  call.reply(JsonText{outcome->dump()});
}

// Null as the answer once the server agreed.
void answer_null(AsyncCall call, BackendOutcome outcome) {
  if (!outcome) return call.reply(Error(std::move(outcome.error().message)));
  call.reply(JsonText::null());
}

// The usage summary with each chat entry named after the local chat: an entry that is not the
// router's and names a chat with a title that is not blank gets that title, trimmed, as "label".
Json label_usage_chats(Json summary, const platform::DataFolder& data) {
  if (!summary.is_object()) return summary;
  auto chats = summary.find("chats");
  if (chats == summary.end() || !chats->is_array()) return summary;
  for (Json& entry : *chats) {
    if (!entry.is_object()) continue;
    if (auto router = entry.find("router");
        router != entry.end() && router->is_boolean() && router->get<bool>())
      continue;
    auto chat = entry.find("chat");
    if (chat == entry.end() || !chat->is_string()) continue;
    std::optional<std::string> title = store::chat_title_anywhere(data, chat->get_ref<const std::string&>());
    if (!title) continue;
    std::string trimmed(base::trim(*title));
    if (!trimmed.empty()) entry["label"] = std::move(trimmed);
  }
  return summary;
}

// The path of another device's session: the id as one segment, after refusing an id that could
// name another resource (empty, a slash, a backslash, "..", a control character).
Result<std::string> session_path(std::string_view session_id) {
  bool refused = session_id.empty() || session_id.find_first_of("/\\") != std::string_view::npos ||
                 session_id.find("..") != std::string_view::npos;
  for (char c : session_id)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) refused = true;
  if (refused) return Error("not a session id");
  return "/v1/sessions/" + base::percent_encode_segment(session_id);
}

// This device's session id: the account status's "session_id" when it is a string.
std::optional<std::string> own_session_id(backend::ServerClient& client) {
  Json status = client.account_status();
  auto id = status.find("session_id");
  if (id == status.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The answer to signing this device out after the server was asked: the server's body; for a
// server that could not be told (unreachable, or the sign-in already gone) the local sign-out's
// {"signed_out": 1, "local_only": true}; else the failure's message. The device is signed out
// locally in every case, on the blocking pool (the vault and the settings file). A sign-in the
// server did not end and the keyring could not forget comes back at the next start: that is
// answered as the failure it is.
void finish_own_signout(AsyncCall call, BackendOutcome outcome) {
  backend::ServerClient& client = call.context().backend.client;
  std::move(call).run_blocking([&client, outcome = std::move(outcome)]() mutable -> Result<JsonText> {
    Result<void> local = client.sign_out();
    // The server ended the session: a token the keyring kept no longer signs in.
    if (outcome) return JsonText{outcome->dump()};
    if (!local) return Error(local.error().message());
    if (outcome.error().kind == BackendErrorKind::SignedOut ||
        outcome.error().kind == BackendErrorKind::Offline)
      return JsonText{Json{{"signed_out", 1}, {"local_only", true}}.dump()};
    return Error(std::move(outcome.error().message));
  });
}

// DELETE of the account: once the server agreed, this device is signed out and the answer is the
// server's body; a refusal answers its message and keeps the sign-in.
void delete_account(AsyncCall call) {
  ask_server(std::move(call), HttpMethod::Delete, "/v1/account", std::nullopt,
             [](AsyncCall call, BackendOutcome outcome) {
               if (!outcome) return answer_body(std::move(call), std::move(outcome));
               finish_own_signout(std::move(call), std::move(outcome));
             });
}

}  // namespace

void add_lumo_account_commands(CommandRegistry& registry) {
  // The settings file and the vault, which windows poll. On the blocking pool: the vault's first
  // reading waits for the keyring (a prompt to unlock it, a keyring that doesn't answer), and on a
  // thread that reads the windows' calls it would hold the calls behind it; two such calls would
  // hold every window's.
  registry.add_sync(
      "lumo_account_status",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{context.backend.client.account_status().dump()};
      },
      SyncThread::BlockingPool);

  registry.add_async("lumo_account_me", [](AsyncCall& call) -> Result<void> {
    ask_client(
        std::move(call),
        [](backend::ServerClient& client, backend::BackendDone done) { backend::fetch_me(client, std::move(done)); },
        answer_body);
    return {};
  });

  registry.add_async("lumo_account_usage", [](AsyncCall& call) -> Result<void> {
    ask_server(
        std::move(call), HttpMethod::Get, "/v1/usage/summary?days=30", std::nullopt,
        [](AsyncCall call, BackendOutcome outcome) {
          if (!outcome) return call.reply(Error(std::move(outcome.error().message)));
          const platform::DataFolder& data = call.context().data;
          std::move(call).run_blocking([&data, summary = outcome->get()]() mutable -> Result<JsonText> {
            return JsonText{label_usage_chats(std::move(summary), data).dump()};
          });
        });
    return {};
  });

  registry.add_async("lumo_messages", [](AsyncCall& call) -> Result<void> {
    // Signed out, the messages are an empty list, asked of nobody. Whether a sign-in is stored is
    // the vault's to say, asked on the blocking pool as the status is.
    backend::ServerClient& client = call.context().backend.client;
    base::run_blocking<bool>(
        call.context().runtime, [&client] { return client.has_refresh_token(); },
        [call = std::move(call)](base::BlockingResult<bool> stored) mutable {
          if (!stored.value) return call.reply(Error(stored.end.describe()));
          if (!*stored.value) return call.reply(JsonText{Json{{"messages", Json::array()}}.dump()});
          ask_server(std::move(call), HttpMethod::Get, "/v1/messages", std::nullopt, answer_body);
        });
    return {};
  });

  registry.add_async("lumo_message_read", [](AsyncCall& call) -> Result<void> {
    const std::int64_t id = TRY(call.args().get<std::int64_t>("id"));
    ask_server(std::move(call), HttpMethod::Post, fmt::format("/v1/messages/{}/read", id), Json::object(),
               answer_null);
    return {};
  });

  registry.add_async("lumo_email_prefs", [](AsyncCall& call) -> Result<void> {
    const bool on = TRY(call.args().get<bool>("on"));
    call.context().backend.analytics.track_event("email_prefs", Json{{"opt_in", on}});
    ask_server(std::move(call), HttpMethod::Post, "/v1/prefs", Json{{"email_opt_in", on}}, answer_null);
    return {};
  });

  registry.add_async("lumo_account_sessions", [](AsyncCall& call) -> Result<void> {
    ask_server(std::move(call), HttpMethod::Get, "/v1/sessions", std::nullopt, answer_body);
    return {};
  });

  registry.add_async("lumo_account_signout", [](AsyncCall& call) -> Result<void> {
    const std::optional<std::string> session_id = TRY(call.args().optional<std::string>("sessionId"));
    const bool all = TRY(call.args().get<bool>("all"));
    CommandContext& context = call.context();
    context.backend.analytics.track_event("signout",
                                          Json{{"all", all}, {"other_mac", session_id.has_value()}});
    std::optional<std::string> own = own_session_id(context.backend.client);
    if (!all && session_id && session_id != own) {
      // Another device: this one stays signed in.
      std::string path = TRY(session_path(*session_id));
      ask_server(std::move(call), HttpMethod::Delete, std::move(path), std::nullopt, answer_body);
      return {};
    }
    ask_server(std::move(call), HttpMethod::Post, "/v1/auth/signout", Json{{"all", all}}, finish_own_signout);
    return {};
  });

  registry.add_async("lumo_account_delete", [](AsyncCall& call) -> Result<void> {
    CommandContext& context = call.context();
    context.backend.analytics.track_event("account_delete", Json::object());
    // The queued events (this one too) leave before the account goes; how the upload went is not
    // looked at.
    backend::AnalyticsQueue& analytics = context.backend.analytics;
    context.runtime.spawn_blocking(
        [&analytics] { analytics.send_analytics(); },
        [call = std::move(call)](base::BlockingEnd) mutable { delete_account(std::move(call)); });
    return {};
  });
}

}  // namespace lumo::commands
