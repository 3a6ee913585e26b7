// A session bus of the test's own (dbus-daemon), for tests that put a service on it: nothing else
// on the machine sees it, so test programs run side by side never compete for a name on it.
#pragma once

#include "ToolRun.h"

#include <filesystem>
#include <memory>
#include <string>

namespace lumo::testing {

struct PrivateBus {
  std::unique_ptr<BackgroundTool> daemon;
  // What a client connects to ("unix:path=...,guid=...").
  std::string address;
};

// Starts the bus, its address written into `folder` ("bus"), and waits until it listens; null with
// `why` set when dbus-daemon is missing or does not come up.
std::unique_ptr<PrivateBus> start_private_bus(const std::filesystem::path& folder, std::string& why);

}  // namespace lumo::testing
