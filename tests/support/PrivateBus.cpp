/*
 * Runs dbus-daemon with its standard output going to a file, then polls that file until the bus
 * address is there or 20 seconds have passed.
 */
#include "PrivateBus.h"

#include "Eventually.h"
#include "TempDir.h"

#include <chrono>

namespace lumo::testing {

std::unique_ptr<PrivateBus> start_private_bus(const std::filesystem::path& folder, std::string& why) {
  if (!find_program("dbus-daemon")) {
    why = "dbus-daemon is not installed";
    return nullptr;
  }
  const std::filesystem::path out = folder / "bus";
  auto bus = std::make_unique<PrivateBus>();
  bus->daemon = BackgroundTool::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, out);
  // The daemon prints its address, a line, once it listens.
  const auto address = [&] {
    const std::string text = read_text(out);
    const std::size_t end = text.find('\n');
    // Without its newline the line may be half written, so it counts as no address yet.
    return end == std::string::npos ? std::string() : text.substr(0, end);
  };
  if (!bus->daemon || !eventually([&] { return !address().empty(); }, std::chrono::seconds(20))) {
    why = "dbus-daemon did not start";
    return nullptr;
  }
  bus->address = address();
  return bus;
}

}  // namespace lumo::testing
