// logind for tests of what a wake from sleep starts: a private session bus (dbus-daemon) of the
// test's own, on which one connection owns logind's name and sends its PrepareForSleep signal. The
// bus is the test's alone, so test programs run side by side never compete for the name.
#pragma once

#include "PrivateBus.h"
#include "TempDir.h"

#include <memory>
#include <string>

struct _GDBusConnection;

namespace lumo::testing {

class FakeLogind {
 public:
  // Null with `why` set when dbus-daemon is missing or the name can't be had.
  static std::unique_ptr<FakeLogind> start(std::string& why);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // The bus's address, for the wake notices to listen on.
  const std::string& address() const { return m_bus->address; }
  // Tells of a sleep and the resume after it.
  void sleep_and_wake();

 private:
  FakeLogind() = default;

  TempDir m_folder;
  std::unique_ptr<PrivateBus> m_bus;
  _GDBusConnection* m_logind = nullptr;
};

}  // namespace lumo::testing
