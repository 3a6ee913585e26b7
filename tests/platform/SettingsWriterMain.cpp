// Usage: lumo_settings_writer <home> <key prefix> <count>
// Sets the settings keys <prefix>0 .. <prefix><count - 1> one at a time, each to its number.
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <home> <key prefix> <count>\n", argv[0]);
    return 2;
  }
  lumo::platform::DataFolder data{std::filesystem::path(argv[1]), lumo::base::Clock::system(),
                                  lumo::base::Logger::standard()};
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    auto written = data.write_config_value(std::string(argv[2]) + std::to_string(i), i);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
