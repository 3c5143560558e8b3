// The helper's hands on the kernel's network configuration: the TUN device, its addresses and
// routes, the default routes it follows. Everything goes through libnl's route library, never
// through a command.
#pragma once

#include "Request.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct nl_sock;

namespace quillon::helper {

// Where a route leads, such as a default route of one family: the gateway (none on a
// point-to-point link) and the interface; ifindex 0 is no way out (the route's destination is
// unreachable).
struct Uplink {
    int ifindex = 0;
    std::optional<IpAddress> gateway;
    bool operator==(const Uplink &) const = default;
};

struct Route {
    IpPrefix destination;
    Uplink via;
    std::uint32_t metric = 0; // 0: the kernel's default for the family
    bool operator==(const Route &) const = default;
};

// Routes the helper adds carry this protocol number, so that routes a stopped helper left behind
// are recognised and removed at the next start.
inline constexpr unsigned char kRouteProtocol = 81;

class Netlink {
public:
    Netlink();
    ~Netlink();
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;

    // False with a message when the route netlink socket could not be opened.
    bool connected(std::string &error) const;

    // Creates the TUN device (no packet information header) owned by owner and answers its file
    // descriptor, or -1 with a message.
    int openTun(const std::string &name, uid_t owner, std::string &error);
    // The index of the link with this name, 0 when there is none.
    int linkIndex(const std::string &name);
    bool configureLink(
        int ifindex, const std::vector<IpPrefix> &addresses, std::uint32_t mtu, std::string &error);
    bool deleteLink(int ifindex, std::string &error);

    enum class Added { New, AlreadyThere, Failed };
    // A route that is there already (the same server of another user's tunnel) is no failure.
    Added addRoute(const Route &route, std::string &error);
    // Deleting a route that is already gone (its interface went away) is no failure.
    bool deleteRoute(const Route &route, std::string &error);

    // The default route of the family in the main table with the lowest metric, leaving out the
    // routes through the helper's own devices (found stays empty when there is none). False when
    // the kernel's routes could not be read: no answer is guessed then.
    bool defaultRoute(int family, std::optional<Uplink> &found);

    // What a stopped helper may have left: its TUN devices and its routes. Answers what was
    // removed.
    std::vector<std::string> removeLeftovers();

    // A second socket that hears every change of links and routes. Answers its descriptor for the
    // event loop, or -1 with a message.
    int openMonitor(std::string &error);
    // Reads what the monitor socket holds; true when anything arrived (or messages were lost).
    bool drainMonitor();

private:
    nl_sock *m_socket = nullptr;
    nl_sock *m_monitor = nullptr;
    int m_connectError = 0;
    bool m_monitorHeard = false;
};

} // namespace quillon::helper
