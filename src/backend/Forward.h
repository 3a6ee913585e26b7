// Forward declarations of the backend client's types, for headers that only name them.
#pragma once

namespace lumo::backend {

class AccessTokenCache;
class Backend;
class BackendApp;
class HttpClient;
class NoServer;
class RefreshLock;
class ServerClient;
struct BackendError;
struct BackendOptions;
struct HttpAnswer;
struct HttpRequest;

}  // namespace lumo::backend
