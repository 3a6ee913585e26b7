#include "platform/CtrlCForward.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace lumo::platform {

namespace {

std::string_view trim(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::uint32_t> parse_ctrl_c_pids(std::string_view text) {
  std::vector<std::uint32_t> pids;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), pid);
    if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) pids.push_back(pid);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pids;
}

std::optional<int> ctrl_c_forward_main(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != kCtrlCSwitch) return std::nullopt;
  const char* listed = std::getenv("LUMO_CTRL_C_PIDS");
  std::vector<std::uint32_t> pids = parse_ctrl_c_pids(listed ? listed : "");
  // The signal may reach this process too when it shares the group; it is not ended by it.
  std::signal(SIGINT, SIG_IGN);
  pid_t own_group = ::getpgrp();
  for (std::uint32_t pid : pids) {
    // 0 would name this process's own group, and a group id of 1 or less would make kill() reach
    // every process of the user: neither is a child's group.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) continue;
    pid_t group = ::getpgid(static_cast<pid_t>(pid));
    if (group <= 1 || group == own_group) continue;
    int code = ::kill(-group, SIGINT) == 0 ? 0 : 2;
    timespec pause{0, 50'000'000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return code;
  }
  return 1;
}

}  // namespace lumo::platform
