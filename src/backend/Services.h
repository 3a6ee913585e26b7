// What the backend group offers the groups above it once the application runs: the usage
// analytics kept on this machine, and the process's HTTP client for requests to outside sites.
#pragma once

namespace lumo::backend {

class AnalyticsQueue;
class HttpClient;

struct Services {
  AnalyticsQueue& analytics;
  HttpClient& http;
};

}  // namespace lumo::backend
