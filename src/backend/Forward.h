// Forward declarations of the backend client's types, for headers that only name them.
#pragma once

namespace lumo::base {
template <class Kind>
struct KindedError;
}

namespace lumo::backend {

class AccessTokenCache;
class Backend;
class BackendApp;
class HttpClient;
class NoServer;
class RefreshLock;
class ServerClient;
struct BackendOptions;
struct HttpAnswer;
struct HttpRequest;
enum class BackendErrorKind;
using BackendError = base::KindedError<BackendErrorKind>;

}  // namespace lumo::backend
