// What the backend group offers the groups above it once the application runs: the usage
// analytics kept on this machine, the process's HTTP client for requests to outside sites, the
// client of Lumo's server, the browser sign-in and the application's own updates.
#pragma once

namespace lumo::backend {

class AnalyticsQueue;
class HttpClient;
class ServerClient;
class Signin;
class UpdateControl;

struct Services {
  AnalyticsQueue& analytics;
  HttpClient& http;
  // The client of Lumo's server; the NoServer stand-in when it could not start (no data folder).
  ServerClient& client;
  // The browser sign-in; without a client of the server it fails at once.
  Signin& signin;
  // The application's own updates; the refusing stand-in without a client of the server.
  UpdateControl& updates;
};

}  // namespace lumo::backend
