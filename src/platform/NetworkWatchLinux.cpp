#include "platform/NetworkWatch.h"

#include "base/Log.h"
#include "base/Thread.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumo::platform {

namespace {

// Whether a batch of route notices tells of a change of the network: an address added or
// removed, or a default route (destination length 0) added or removed.
bool tells_of_change(const char* data, std::size_t size) {
  bool change = false;
  auto length = static_cast<int>(size);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    switch (header->nlmsg_type) {
      case RTM_NEWADDR:
      case RTM_DELADDR:
        change = true;
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE: {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) break;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
        if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN) change = true;
        break;
      }
      default:
        break;
    }
  }
  return change;
}

class NetlinkWatch final : public NetworkWatch {
 public:
  NetlinkWatch(int socket, int wake, Changed changed, base::Logger& log)
      : m_socket(socket), m_wake(wake), m_changed(std::move(changed)), m_log(log) {
    m_thread = base::spawn_named("lumo-network", [this] { loop(); }, m_log);
  }

  ~NetlinkWatch() override {
    const std::uint64_t one = 1;
    // The thread wakes on it; a failed write leaves nothing to wake (it is already gone).
    (void)!::write(m_wake, &one, sizeof one);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_socket);
    ::close(m_wake);
  }

 private:
  void loop() {
    alignas(nlmsghdr) char buffer[16384];
    while (true) {
      pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        m_log.line(std::string("[net] the network notices stopped: poll failed (") + std::strerror(errno) + ")");
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // Notices were dropped (ENOBUFS): something changed, so it counts as a change.
        if (errno == ENOBUFS) {
          m_changed("the network changed");
          continue;
        }
        m_log.line(std::string("[net] the network notices stopped: recv failed (") + std::strerror(errno) + ")");
        return;
      }
      if (tells_of_change(buffer, static_cast<std::size_t>(n))) m_changed("the network changed");
    }
  }

  int m_socket;
  int m_wake;
  Changed m_changed;
  base::Logger& m_log;
  std::thread m_thread;
};

}  // namespace

Result<std::unique_ptr<NetworkWatch>> NetworkWatch::start(Changed changed, base::Logger& log) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return Error::from_errno("socket", "the network notices", errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    ::close(fd);
    return Error::from_errno("bind", "the network notices", err);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return Error::from_errno("eventfd", "the network notices", err);
  }
  return std::unique_ptr<NetworkWatch>(new NetlinkWatch(fd, wake, std::move(changed), log));
}

}  // namespace lumo::platform
