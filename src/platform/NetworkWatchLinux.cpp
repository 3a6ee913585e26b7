#include "platform/NetworkWatch.h"

#include "base/Log.h"
#include "base/Thread.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::platform {

namespace {

constexpr std::string_view kNotices = "the network notices";
// A dump of the kernel's tables comes in messages of at most a few pages each.
constexpr std::size_t kBufferSize = 64 * 1024;

template <class Each>
void for_each_message(const char* data, std::size_t size, Each each) {
  auto length = static_cast<int>(size);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length))
    each(*header);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// A route socket subscribed to `groups` (none: a socket for requests only).
Result<Descriptor> open_route_socket(std::uint32_t groups) {
  Descriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return Error::from_errno("socket", kNotices, errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Error::from_errno("bind", kNotices, errno);
  return fd;
}

// Asks the kernel for its whole table of `type` (RTM_GETLINK, RTM_GETADDR) and hands over each
// entry.
template <class Each>
Result<void> dump_table(std::uint16_t type, Each each) {
  Descriptor fd = TRY(open_route_socket(0));
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = AF_UNSPEC;
  if (::send(fd.get(), &request, request.header.nlmsg_len, 0) < 0)
    return Error::from_errno("send", kNotices, errno);
  std::vector<char> buffer(kBufferSize);
  while (true) {
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("recv", kNotices, errno);
    }
    if (n == 0) return Error("The kernel closed the network's table before its end.");
    bool done = false;
    int failure = 0;
    for_each_message(buffer.data(), static_cast<std::size_t>(n), [&](const nlmsghdr& header) {
      if (done) return;
      if (header.nlmsg_type == NLMSG_DONE) {
        done = true;
      } else if (header.nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(&header));
        failure = header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? -error->error : EIO;
        done = true;
      } else if (header.nlmsg_type == type - 2) {  // RTM_GETX answers with RTM_NEWX
        each(header);
      }
    });
    if (failure != 0) return Error::from_errno("the table dump", kNotices, failure);
    if (done) return {};
  }
}

const ifinfomsg* link_of(const nlmsghdr& header) {
  if (header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return nullptr;
  return static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
}

// The interfaces there now, by index, with their flags.
Result<std::map<int, unsigned>> read_links() {
  std::map<int, unsigned> links;
  TRY(dump_table(RTM_GETLINK, [&](const nlmsghdr& header) {
    if (const ifinfomsg* link = link_of(header)) links[link->ifi_index] = link->ifi_flags;
  }));
  return links;
}

// Online: some interface other than loopback is up and running and holds a global-scope address
// that is usable (not still being checked for duplicates, and not found a duplicate). A default
// route alone does not count: without an address nothing can go out on it.
Result<bool> read_connectivity() {
  std::map<int, unsigned> links = TRY(read_links());
  bool online = false;
  TRY(dump_table(RTM_GETADDR, [&](const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
    if (address->ifa_scope != RT_SCOPE_UNIVERSE) return;
    if (address->ifa_flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) return;
    auto link = links.find(static_cast<int>(address->ifa_index));
    if (link == links.end()) return;
    const unsigned flags = link->second;
    if ((flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0) online = true;
  }));
  return online;
}

// One subscribed route socket read on a thread of its own: each batch of notices goes to
// `batch`, and `overflow` is called when notices were dropped (the socket's buffer ran full), so
// that the listener reads the state afresh.
class NetlinkListener final : public NetworkWatch {
 public:
  using Batch = std::function<void(const char* data, std::size_t size)>;

  static Result<std::unique_ptr<NetworkWatch>> start(Descriptor socket, std::string thread_name, Batch batch,
                                                     std::function<void()> overflow, base::Logger& log) {
    Descriptor wake(::eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0) return Error::from_errno("eventfd", kNotices, errno);
    return std::unique_ptr<NetworkWatch>(new NetlinkListener(socket.release(), wake.release(),
                                                             std::move(thread_name), std::move(batch),
                                                             std::move(overflow), log));
  }

  ~NetlinkListener() override {
    const std::uint64_t one = 1;
    // The thread wakes on it; a failed write leaves nothing to wake (it is already gone).
    (void)!::write(m_wake, &one, sizeof one);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_socket);
    ::close(m_wake);
  }

 private:
  NetlinkListener(int socket, int wake, std::string thread_name, Batch batch, std::function<void()> overflow,
                  base::Logger& log)
      : m_socket(socket),
        m_wake(wake),
        m_batch(std::move(batch)),
        m_overflow(std::move(overflow)),
        m_log(log) {
    m_thread = base::spawn_named(
        std::move(thread_name), [this] { loop(); }, m_log);
  }

  void loop() {
    std::vector<char> buffer(kBufferSize);
    while (true) {
      pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        m_log.line(std::string("[net] the network notices stopped: poll failed (") + std::strerror(errno) +
                   ")");
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ENOBUFS) {
          m_overflow();
          continue;
        }
        m_log.line(std::string("[net] the network notices stopped: recv failed (") + std::strerror(errno) +
                   ")");
        return;
      }
      m_batch(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  int m_socket;
  int m_wake;
  Batch m_batch;
  std::function<void()> m_overflow;
  base::Logger& m_log;
  std::thread m_thread;
};

// Reads the connectivity afresh and tells it; a failed read keeps the last value told.
void tell_connectivity(const NetworkWatch::Hint& hint, base::Logger& log) {
  auto online = read_connectivity();
  if (!online) {
    log.line("[net] can't read the network's state: " + online.error().message());
    return;
  }
  hint(*online);
}

}  // namespace

Result<std::unique_ptr<NetworkWatch>> NetworkWatch::watch_connectivity(Hint hint, base::Logger& log) {
  // Subscribed before the first reading, so that no change between the two is missed.
  Descriptor fd = TRY(open_route_socket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR));
  const bool online = TRY(read_connectivity());
  hint(online);
  return NetlinkListener::start(
      std::move(fd), "lumo-net-hints",
      [hint, &log](const char* data, std::size_t size) {
        bool relevant = false;
        for_each_message(data, size, [&](const nlmsghdr& header) {
          switch (header.nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
              relevant = true;
              break;
            default:
              break;
          }
        });
        if (relevant) tell_connectivity(hint, log);
      },
      [hint, &log] { tell_connectivity(hint, log); }, log);
}

Result<std::unique_ptr<NetworkWatch>> NetworkWatch::watch_interfaces(InterfaceChanged changed,
                                                                     base::Logger& log) {
  Descriptor fd = TRY(open_route_socket(RTMGRP_LINK));
  auto known = std::make_shared<std::map<int, unsigned>>(TRY(read_links()));
  return NetlinkListener::start(
      std::move(fd), "lumo-net-ifaces",
      [changed, known](const char* data, std::size_t size) {
        for_each_message(data, size, [&](const nlmsghdr& header) {
          const ifinfomsg* link = link_of(header);
          if (!link) return;
          if (header.nlmsg_type == RTM_NEWLINK) {
            const bool added = known->insert_or_assign(link->ifi_index, link->ifi_flags).second;
            changed(added ? InterfaceChange::Added : InterfaceChange::ParametersChanged);
          } else if (header.nlmsg_type == RTM_DELLINK && known->erase(link->ifi_index) > 0) {
            changed(InterfaceChange::Removed);
          }
        });
      },
      // Dropped notices: the interfaces are read again and the difference told.
      [changed, known, &log] {
        auto now = read_links();
        if (!now) {
          log.line("[net] can't read the network's interfaces: " + now.error().message());
          return;
        }
        for (const auto& [index, flags] : *now)
          if (!known->contains(index)) changed(InterfaceChange::Added);
        for (const auto& [index, flags] : *known)
          if (!now->contains(index)) changed(InterfaceChange::Removed);
        *known = std::move(*now);
      },
      log);
}

}  // namespace lumo::platform
