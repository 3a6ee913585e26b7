// What the backend group offers the groups above it once the application runs: the usage
// analytics kept on this machine, and the process's HTTP client for requests to outside sites.
#pragma once

namespace lumo::backend {

class AnalyticsQueue;
class Backend;
class HttpClient;
class Signin;
class Updates;

struct Services {
  AnalyticsQueue& analytics;
  HttpClient& http;
  // The client of Lumo's server; null when it could not start (no data folder).
  Backend* client = nullptr;
  // The browser sign-in; null until the application makes one.
  Signin* signin = nullptr;
  // The application's own updates; null until the application makes them.
  Updates* updates = nullptr;
};

}  // namespace lumo::backend
