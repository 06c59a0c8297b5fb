// Free ports: the ports of a range that no agent of the machine has
// announced and that a test bind finds unused for every address family.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "core/MarkersOnSharedMemory.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr const char* kUnit = "MarkersOnSharedMemory";
constexpr i32 kLineNullOut = 485;
constexpr i32 kLowestPort = 1;
constexpr i32 kHighestPort = 65535;

bool canCreateSocket(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

AddressFamilies listInstalledAddressFamilies() {
  AddressFamilies families;
  families.ipv4 = canCreateSocket(AF_INET);
  families.ipv6 = canCreateSocket(AF_INET6);
  return families;
}

bool tryBindIPv4(u16 port, bool loopback) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

bool tryBindIPv6(u16 port, bool dualStack) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (dualStack) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_flowinfo = 0;
  address.sin6_addr = in6addr_any;
  address.sin6_scope_id = 0;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

ZString describePortBindFailures(const AddressFamilies& families, i32 port) {
  // A value that is no TCP port cannot be bound as the port it names (bind
  // would take port 0 as "any port", and would cut larger values to 16 bits).
  bool valid = port >= kLowestPort && port <= kHighestPort;
  u16 tcpPort = static_cast<u16>(port);
  ZString text;
  if (families.ipv4) {
    if (!valid || !tryBindIPv4(tcpPort, true)) text.append("IPv4(lb) ");
    if (!valid || !tryBindIPv4(tcpPort, false)) text.append("IPv4 ");
  }
  if (families.ipv6) {
    if (!valid || !tryBindIPv6(tcpPort, true)) text.append("IPv6(dual) ");
    if (!valid || !tryBindIPv6(tcpPort, false)) text.append("IPv6 ");
  }
  return trim(text);
}

void computeFreePorts(ZVector<int>* out, i32 from, i32 to) {
  if (out == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNullOut);
  out->removeRange(0, out->size);
  // Only TCP ports: a range from Java may reach far beyond them, and the
  // list is built before any check runs.
  i64 first = from < kLowestPort ? kLowestPort : from;
  i64 last = to > kHighestPort ? kHighestPort : to;
  for (i64 port = first; port <= last; port++) out->add(static_cast<int>(port));
  if (ourOptions.skipAdvancedPortCheck) return;

  // The ports that live markers announce; the range holds each port once,
  // so removing them all at the end is removing each one's occurrence.
  std::vector<bool> announced(kHighestPort + 1, false);
  auto announce = [&](i32 port) {
    if (port >= kLowestPort && port <= kHighestPort) announced[static_cast<size_t>(port)] = true;
  };
  openMarkerAreas();
  removeStaleMarkers();
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    if (!isMarkerAreaOpen(area)) continue;
    MarkerAreaLock lock(area);
    const MarkerSlot* slots = lock.slots();
    for (i32 i = 0; i < lock.count(); i++) {
      if (slots[i].pid > 0 && slots[i].port > 0) announce(slots[i].port);
    }
  }
  ZVector<int> pids;
  listMarkerFiles(&pids);
  for (i32 i = 0; i < pids.size; i++) {
    i32 port = 0;
    readMarkerFile(pids.get(i), &port, nullptr, nullptr);
    if (port > 0) announce(port);
  }
  i32 kept = 0;
  for (i32 i = 0; i < out->size; i++) {
    i32 port = out->get(i);
    if (!announced[static_cast<size_t>(port)]) (*out)[kept++] = port;
  }
  out->removeRange(kept, out->size);
  if (out->size == 0) return;

  AddressFamilies families = listInstalledAddressFamilies();
  kept = 0;
  for (i32 i = 0; i < out->size; i++) {
    i32 port = out->get(i);
    if (describePortBindFailures(families, port).length == 0) (*out)[kept++] = port;
  }
  out->removeRange(kept, out->size);
}
