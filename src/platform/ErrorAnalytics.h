// The analytics "error" event, as the platform's code records it. The analytics own the queue,
// the sanitising of the code and the once-a-minute limit per area and code; the application
// hands their realisation in.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::platform {

class ErrorAnalytics {
 public:
  virtual ~ErrorAnalytics() = default;
  // `properties` is a JSON object of extra properties.
  virtual void track_error(std::string_view area, std::string_view code, bool fatal,
                           const nlohmann::ordered_json& properties) = 0;
};

// Records nothing.
class NoErrorAnalytics final : public ErrorAnalytics {
 public:
  void track_error(std::string_view, std::string_view, bool, const nlohmann::ordered_json&) override {}
};

}  // namespace lumo::platform
