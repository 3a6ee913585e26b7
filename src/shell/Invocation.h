// One invocation of a command by a page: the command's name, its JSON payload, the calling
// window, and the one-shot responder that answers the page's pending call; and the core's side
// of the invoke channel, which takes them.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::shell {

// A JSON value as compact text, ready to be put into a frame as it is. A large value kept
// elsewhere (a cached reply) can be given as `kept` instead: it goes into the frame without being
// copied, and `text` is then unused.
struct JsonText {
  std::string text = "null";
  std::shared_ptr<const std::string> kept;

  static JsonText null() { return {}; }
  static JsonText of_kept(std::shared_ptr<const std::string> value) {
    JsonText json;
    json.kept = std::move(value);
    return json;
  }
  std::string_view view() const { return kept ? std::string_view(*kept) : std::string_view(text); }
  friend bool operator==(const JsonText& a, const JsonText& b) { return a.view() == b.view(); }
};

// Where a reply goes: the page's connection. Implementations are safe to call from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // `body` is the value's JSON text when `ok`, otherwise the error text (not yet quoted).
  virtual void send_reply(std::uint64_t id, bool ok, std::string_view body) = 0;
  // A successful reply whose value the sink may keep instead of copying it.
  virtual void send_value(std::uint64_t id, JsonText value) { send_reply(id, true, value.view()); }
  // A failed reply whose error has a kind: its text and the kind's name.
  virtual void send_error(std::uint64_t id, std::string_view message, std::string_view kind) = 0;
};

// Answers one call exactly once, from any thread. A responder dropped without an answer rejects
// the call, so a page never waits for ever on a command that lost its invocation.
class Responder {
 public:
  Responder() = default;
  Responder(std::shared_ptr<ReplySink> sink, std::uint64_t id) : m_sink(std::move(sink)), m_id(id) {}
  Responder(Responder&& other) noexcept : m_sink(std::move(other.m_sink)), m_id(other.m_id) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(JsonText value);
  void reject(std::string_view message);
  // Rejects with the error's text, and its kind's name unless it is of no particular kind.
  void reject(const base::Error& error);
  void answer(Result<JsonText> result);

  // True while the call still waits for its answer.
  bool pending() const { return m_sink != nullptr; }
  std::uint64_t id() const { return m_id; }

 private:
  std::shared_ptr<ReplySink> m_sink;
  std::uint64_t m_id = 0;
};

// The first name that occurs twice in one object of a payload: `key` is the payload's own
// member that holds it (the name itself when the duplicate is at the top), `name` the name.
struct DuplicateKey {
  std::string key;
  std::string name;
};

struct Invocation {
  std::string command;
  std::string label;           // the calling window
  // The calling page: its connection to the bridge, told again to the page close handler when it
  // ends (a page loaded again connects anew). 0 for calls of no page.
  std::uint64_t page = 0;
  records::JsonValue args;     // the payload; null when the page sent none
  bool bytes_payload = false;  // the payload was raw bytes instead of JSON
  std::optional<DuplicateKey> duplicate;
  Responder responder;
};

// The core's side of the invoke channel: it takes the pages' calls of application commands.
// Called on the bridge's threads, which may call it until the shell is destroyed, and on the
// event-loop thread.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Whether `command` names an application command at all. A name no command has is answered
  // "Command <command> not found" in every window; the window's list of commands is checked only
  // for the names that exist.
  virtual bool contains(std::string_view command) const = 0;
  // Whether invoke() may take `command` on any thread. The bridge then answers a page's call to it
  // on the thread that read the frame, sparing it two hand-offs between threads, once every earlier
  // frame of that page has been taken: each page's frames are still taken in order.
  virtual bool invokes_anywhere(std::string_view command) const = 0;
  // Takes one invocation of an application command. False when the name is no command; the shell
  // then rejects the call with "Command <command> not found". Called on the event-loop thread, or
  // for the commands invokes_anywhere() names, on the thread that read the page's frame.
  virtual bool invoke(Invocation&& invocation) = 0;
};

// Knows no command: every call is "Command <command> not found".
class NoCommandHandler final : public CommandHandler {
 public:
  bool contains(std::string_view) const override { return false; }
  bool invokes_anywhere(std::string_view) const override { return false; }
  bool invoke(Invocation&&) override { return false; }
};

}  // namespace lumo::shell
