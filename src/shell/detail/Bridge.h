// The shell's loopback server: the pages (embedded assets), the page initialisation script and
// the WebSocket that carries commands and events, on 127.0.0.1 only, under the access
// rule of RequestAccess.h. The server's parts: RequestAccess (who is served), PageAnswers (what
// a page request gets), and the Beast side in BridgeServer.h, HttpSession, WsSession and here.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "shell/Invocation.h"
#include "shell/detail/AssetFiles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::base {
class Runtime;
}
namespace lumo::config {
struct AssetTable;
}

namespace lumo::shell::detail {

// One page's WebSocket. A handle: it does not keep the connection open, and sending on a closed
// one does nothing. Safe to use from any thread.
class BridgeConnection : public ReplySink {
 public:
  virtual std::uint64_t connection_id() const = 0;
  virtual const std::string& label() const = 0;
  virtual void send_text(std::string frame) = 0;
  virtual void close() = 0;
};

// The largest text frame a page may send: room for the largest pasted attachment (25 MiB) as
// base64 text in an invoke frame. A larger frame is read and dropped as it comes, and the host
// told of it with the frame's first bytes.
inline constexpr std::size_t kMaxFrame = 36 * 1024 * 1024;

// Called on the bridge's I/O threads, each connection's calls in order: hosts do no more there
// than hand the work on, or answer a call that costs no more than handing it on.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual void on_open(const std::shared_ptr<BridgeConnection>& connection) = 0;
  virtual void on_frame(const std::shared_ptr<BridgeConnection>& connection, std::string text) = 0;
  // A text frame over kMaxFrame; `head` is its first 4 KiB, enough to name the call when the
  // frame gives its id before its arguments, as the page's client writes it.
  virtual void on_oversized_frame(const std::shared_ptr<BridgeConnection>& connection, std::string head) = 0;
  virtual void on_close(std::uint64_t connection_id) = 0;
  // The text of lumo-init.js (served under the page prefix).
  virtual std::string init_script() = 0;
  // A page of the window `label` starts to load (its document is asked for): a first load or a
  // reload.
  virtual void on_page_load(std::string_view label) { (void)label; }
};

struct BridgeOptions {
  std::uint16_t port = 0;
  std::string token;
  // The secret of the page prefix (see RequestAccess.h).
  std::string page_key;
  const config::AssetTable* assets = nullptr;
  AssetFileRules asset_files;
  // The documents served under "/document/"; outlives the bridge.
  const ServedDocuments* documents = nullptr;
  bool trace = false;
};

class Bridge {
 public:
  // Listens on 127.0.0.1 (the given port, or a free one) and serves on the runtime's io_context.
  static Result<std::unique_ptr<Bridge>> start(base::Runtime& runtime, base::Logger& log,
                                               BridgeOptions options, BridgeHost& host);
  ~Bridge();

  std::uint16_t port() const;
  // Closes the listener and every connection; after it returns the host is called no more.
  void stop();

  struct Impl;  // the server's state, shared with its sessions

 private:
  explicit Bridge(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> m_impl;
};

}  // namespace lumo::shell::detail
