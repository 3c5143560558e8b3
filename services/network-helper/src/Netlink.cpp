/*
 * Talks to the kernel's routing layer through libnl, and to /dev/net/tun, so that a TUN device can
 * be made, given addresses and routes, and taken away again. Requests go out on m_socket;
 * m_monitor is a second socket that only listens, so notifications never mix with replies. Routes
 * pass through one builder that stamps them with kRouteProtocol, and that mark lets a later run
 * find what an earlier one left. The constructor only stores a connection failure, so connected()
 * has to be asked before anything else uses m_socket. Failures come back as a return value plus a
 * text in the caller's error string.
 */
#include "Netlink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quillon::helper {

namespace {

// Makes a C release function part of the deleter's type, so the holder stores nothing but the
// pointer. The "put" functions drop one reference: an address also held by a route outlives its
// holder here.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T *p) const { Free(p); }
};
using NlAddr = std::unique_ptr<nl_addr, Deleter<nl_addr_put>>;
using NlCache = std::unique_ptr<nl_cache, Deleter<nl_cache_free>>;
using RtLink = std::unique_ptr<rtnl_link, Deleter<rtnl_link_put>>;
using RtAddr = std::unique_ptr<rtnl_addr, Deleter<rtnl_addr_put>>;
using RtRoute = std::unique_ptr<rtnl_route, Deleter<rtnl_route_put>>;

NlAddr toNl(const IpAddress &address, unsigned prefixLength)
{
    NlAddr a(nl_addr_build(address.family, address.bytes.data(), address.size()));
    if (a) {
        nl_addr_set_prefixlen(a.get(), static_cast<int>(prefixLength));
    }
    return a;
}

// A null address gives nullopt, which is how a route without a gateway shows up. The length is
// compared with the family's size before the copy, so the memcpy stays within both buffers.
std::optional<IpAddress> fromNl(nl_addr *a)
{
    if (!a) {
        return std::nullopt;
    }
    IpAddress address;
    address.family = nl_addr_get_family(a);
    if ((address.family != AF_INET && address.family != AF_INET6)
        || nl_addr_get_len(a) != address.size()) {
        return std::nullopt;
    }
    std::memcpy(address.bytes.data(), nl_addr_get_binary_addr(a), address.size());
    return address;
}

std::string nlError(const char *what, int error)
{
    return std::string(what) + ": " + nl_geterror(error);
}

// Reads errno, so it must run before any call that may change it; openTun therefore builds its
// text before it closes the descriptor.
std::string sysError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Adding and deleting both build their route here, so a deletion describes the same table,
// protocol, metric, type and next hop as the addition did. Null stands for a failed allocation,
// which the callers report as "out of memory".
RtRoute buildRoute(const Route &route)
{
    RtRoute r(rtnl_route_alloc());
    auto dst = toNl(route.destination.address, route.destination.length);
    if (!r || !dst) {
        return nullptr;
    }
    rtnl_route_set_family(r.get(), static_cast<uint8_t>(route.destination.address.family));
    rtnl_route_set_dst(r.get(), dst.get());
    rtnl_route_set_table(r.get(), RT_TABLE_MAIN);
    rtnl_route_set_protocol(r.get(), kRouteProtocol);
    // Metric 0 means none is given, and the kernel then uses its own default for the family.
    if (route.metric != 0) {
        rtnl_route_set_priority(r.get(), route.metric);
    }
    if (route.via.ifindex == 0) {
        // No way out: the destination is unreachable rather than left to other routes.
        rtnl_route_set_type(r.get(), RTN_UNREACHABLE);
        rtnl_route_set_scope(r.get(), RT_SCOPE_UNIVERSE);
        return r;
    }
    rtnl_route_set_type(r.get(), RTN_UNICAST);
    rtnl_route_set_scope(r.get(), route.via.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
    auto *nh = rtnl_route_nh_alloc();
    if (!nh) {
        return nullptr;
    }
    rtnl_route_nh_set_ifindex(nh, route.via.ifindex);
    if (route.via.gateway) {
        auto gateway = toNl(*route.via.gateway, route.via.gateway->size() * 8);
        if (!gateway) {
            // The next hop belongs to no route yet, so it is freed by hand; once
            // rtnl_route_add_nexthop has run, the route frees it.
            rtnl_route_nh_free(nh);
            return nullptr;
        }
        rtnl_route_nh_set_gateway(nh, gateway.get());
    }
    rtnl_route_add_nexthop(r.get(), nh);
    return r;
}

// The cache is a copy of the kernel's table. A callback may therefore delete the object in the
// kernel, as removeLeftovers does, without disturbing the walk.
template <typename T, typename F> void forEach(nl_cache *cache, F &&f)
{
    for (auto *o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
        f(reinterpret_cast<T *>(o));
    }
}

// Notes only that something was heard; the content is not looked at, because the listener reads
// the routing table afresh anyway.
int monitorValid(nl_msg * /*message*/, void *arg)
{
    *static_cast<bool *>(arg) = true;
    return NL_OK;
}

} // namespace

Netlink::Netlink()
{
    m_socket = nl_socket_alloc();
    if (!m_socket) {
        m_connectError = -NLE_NOMEM;
        return;
    }
    m_connectError = nl_connect(m_socket, NETLINK_ROUTE);
}

Netlink::~Netlink()
{
    if (m_monitor) {
        nl_socket_free(m_monitor);
    }
    if (m_socket) {
        nl_socket_free(m_socket);
    }
}

bool Netlink::connected(std::string &error) const
{
    if (m_connectError < 0) {
        error = nlError("route netlink socket", m_connectError);
        return false;
    }
    return true;
}

// The caller owns the returned descriptor. The device is not made persistent, so it also
// disappears when its last descriptor closes.
int Netlink::openTun(const std::string &name, uid_t owner, std::string &error)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = sysError("opening /dev/net/tun");
        return -1;
    }
    ifreq request {};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        error = sysError("creating the TUN device");
        close(fd);
        return -1;
    }
    // TUNSETIFF writes back the name it used. This also catches a name that was cut to fit: 16
    // characters become 15 and no longer match.
    if (name != request.ifr_name) {
        error = "the kernel named the TUN device " + std::string(request.ifr_name);
        close(fd);
        return -1;
    }
    if (ioctl(fd, TUNSETOWNER, static_cast<unsigned long>(owner)) < 0) {
        error = sysError("giving the TUN device to its user");
        close(fd);
        return -1;
    }
    return fd;
}

// Kernel indexes start at 1, so 0 can mean "no such device"; a lookup that fails for another
// reason gives 0 too.
int Netlink::linkIndex(const std::string &name)
{
    rtnl_link *link = nullptr;
    if (rtnl_link_get_kernel(m_socket, 0, name.c_str(), &link) < 0 || !link) {
        return 0;
    }
    RtLink owned(link);
    return rtnl_link_get_ifindex(link);
}

// Brings the device up last, once its MTU and addresses are set. Routes through it have to wait
// until this returns, as the kernel refuses them on a device that is down. A failure leaves the
// steps already done in place, and the caller removes the device.
bool Netlink::configureLink(
    int ifindex, const std::vector<IpPrefix> &addresses, std::uint32_t mtu, std::string &error)
{
    rtnl_link *current = nullptr;
    if (int e = rtnl_link_get_kernel(m_socket, ifindex, nullptr, &current); e < 0) {
        error = nlError("reading the TUN device", e);
        return false;
    }
    RtLink link(current);
    RtLink change(rtnl_link_alloc());
    rtnl_link_set_mtu(change.get(), mtu);
    if (int e = rtnl_link_change(m_socket, link.get(), change.get(), 0); e < 0) {
        error = nlError("setting the MTU", e);
        return false;
    }
    for (const auto &prefix : addresses) {
        RtAddr address(rtnl_addr_alloc());
        auto local = toNl(prefix.address, prefix.length);
        if (!address || !local) {
            error = "out of memory";
            return false;
        }
        rtnl_addr_set_ifindex(address.get(), ifindex);
        rtnl_addr_set_family(address.get(), prefix.address.family);
        rtnl_addr_set_local(address.get(), local.get());
        rtnl_addr_set_prefixlen(address.get(), static_cast<int>(prefix.length));
        // No route for the address's prefix: the split routes carry all the tunnel needs, and a
        // prefix route would pull the hosts of any network the prefix covers (the local one,
        // say) into the tunnel, past their own link's route.
        unsigned int flags = IFA_F_NOPREFIXROUTE;
        if (prefix.address.family == AF_INET6) {
            // The tunnel is the only one on its link: no duplicate detection to wait for.
            flags |= IFA_F_NODAD;
        }
        rtnl_addr_set_flags(address.get(), flags);
        if (int e = rtnl_addr_add(m_socket, address.get(), 0); e < 0) {
            error = nlError(("adding the address " + prefix.text()).c_str(), e);
            return false;
        }
    }
    RtLink up(rtnl_link_alloc());
    rtnl_link_set_flags(up.get(), IFF_UP);
    if (int e = rtnl_link_change(m_socket, link.get(), up.get(), 0); e < 0) {
        error = nlError("bringing the TUN device up", e);
        return false;
    }
    return true;
}

bool Netlink::deleteLink(int ifindex, std::string &error)
{
    RtLink link(rtnl_link_alloc());
    rtnl_link_set_ifindex(link.get(), ifindex);
    // A device that is already gone counts as removed, so tearing down twice does no harm.
    if (int e = rtnl_link_delete(m_socket, link.get()); e < 0 && e != -NLE_NODEV) {
        error = nlError("removing the TUN device", e);
        return false;
    }
    return true;
}

Netlink::Added Netlink::addRoute(const Route &route, std::string &error)
{
    auto r = buildRoute(route);
    if (!r) {
        error = "out of memory";
        return Added::Failed;
    }
    // With NLM_F_EXCL an existing route of the same prefix and metric stays untouched and is
    // reported as AlreadyThere, not as a failure. The same prefix with another metric is a
    // separate route: a device with index 7 gets its halves at metric 7 beside another's at metric
    // 50.
    if (int e = rtnl_route_add(m_socket, r.get(), NLM_F_EXCL); e < 0) {
        if (e == -NLE_EXIST) {
            return Added::AlreadyThere;
        }
        error = nlError(("adding the route to " + route.destination.text()).c_str(), e);
        return Added::Failed;
    }
    return Added::New;
}

bool Netlink::deleteRoute(const Route &route, std::string &error)
{
    auto r = buildRoute(route);
    if (!r) {
        error = "out of memory";
        return false;
    }
    // The kernel drops routes itself when their device goes, so a missing route or device is the
    // wanted result.
    if (int e = rtnl_route_delete(m_socket, r.get(), 0);
        e < 0 && e != -NLE_OBJ_NOTFOUND && e != -NLE_NODEV) {
        error = nlError(("removing the route to " + route.destination.text()).c_str(), e);
        return false;
    }
    return true;
}

// False means the tables could not be read, and found is then left as it was. True with an empty
// found means there is no default route.
bool Netlink::defaultRoute(int family, std::optional<Uplink> &found)
{
    // A dump that the kernel's own changes interrupt is read again.
    constexpr int kTries = 3;
    NlCache ownedRoutes;
    NlCache ownedLinks;
    for (int attempt = 1;; ++attempt) {
        nl_cache *routes = nullptr;
        nl_cache *links = nullptr;
        const bool read = rtnl_route_alloc_cache(m_socket, family, 0, &routes) >= 0
            && rtnl_link_alloc_cache(m_socket, AF_UNSPEC, &links) >= 0;
        ownedRoutes.reset(routes);
        ownedLinks.reset(links);
        if (read) {
            break;
        }
        if (attempt == kTries) {
            return false;
        }
    }
    nl_cache *routes = ownedRoutes.get();
    nl_cache *links = ownedLinks.get();
    auto &best = found;
    best.reset();
    std::uint32_t bestMetric = 0;
    forEach<rtnl_route>(routes, [&](rtnl_route *r) {
        auto *dst = rtnl_route_get_dst(r);
        // A default route has no destination or one of length 0, so the tunnel's own /1 halves do
        // not match.
        if (rtnl_route_get_table(r) != RT_TABLE_MAIN || rtnl_route_get_type(r) != RTN_UNICAST
            || (dst && nl_addr_get_prefixlen(dst) != 0) || rtnl_route_get_nnexthops(r) < 1) {
            return;
        }
        auto *nh = rtnl_route_nexthop_n(r, 0);
        const int ifindex = rtnl_route_nh_get_ifindex(nh);
        char name[IFNAMSIZ] = {};
        rtnl_link_i2name(links, ifindex, name, sizeof name);
        // A default route through a tunnel device is passed over, or the server routes would lead
        // back into the tunnel.
        if (ifindex <= 0 || isTunnelDeviceName(name)) {
            return;
        }
        const auto metric = rtnl_route_get_priority(r);
        // The lowest metric wins and a tie keeps the earlier route: of 600, 100 and 100, the
        // second is chosen.
        if (best && metric >= bestMetric) {
            return;
        }
        best = Uplink { ifindex, fromNl(rtnl_route_nh_get_gateway(nh)) };
        bestMetric = metric;
    });
    return true;
}

// Devices go first because their routes vanish with them; the dump that follows then shows marked
// routes on other links, such as those to a server. It cannot tell a running helper's tunnels from
// leftovers, so it must run before this one opens any.
std::vector<std::string> Netlink::removeLeftovers()
{
    std::vector<std::string> removed;
    nl_cache *links = nullptr;
    if (rtnl_link_alloc_cache(m_socket, AF_UNSPEC, &links) >= 0) {
        NlCache owned(links);
        forEach<rtnl_link>(links, [&](rtnl_link *link) {
            const char *type = rtnl_link_get_type(link);
            const char *name = rtnl_link_get_name(link);
            if (name && type && std::strcmp(type, "tun") == 0 && isTunnelDeviceName(name)
                && rtnl_link_delete(m_socket, link) >= 0) {
                removed.emplace_back(name);
            }
        });
    }
    for (int family : { AF_INET, AF_INET6 }) {
        nl_cache *routes = nullptr;
        if (rtnl_route_alloc_cache(m_socket, family, 0, &routes) < 0) {
            continue;
        }
        NlCache owned(routes);
        forEach<rtnl_route>(routes, [&](rtnl_route *r) {
            if (rtnl_route_get_protocol(r) != kRouteProtocol) {
                return;
            }
            char text[128] = {};
            nl_addr2str(rtnl_route_get_dst(r), text, sizeof text);
            if (rtnl_route_delete(m_socket, r, 0) >= 0) {
                removed.push_back(std::string("route to ") + text);
            }
        });
    }
    return removed;
}

int Netlink::openMonitor(std::string &error)
{
    m_monitor = nl_socket_alloc();
    if (!m_monitor) {
        error = "out of memory";
        return -1;
    }
    // Notifications answer no request, so their sequence numbers would fail libnl's check.
    nl_socket_disable_seq_check(m_monitor);
    nl_socket_modify_cb(m_monitor, NL_CB_VALID, NL_CB_CUSTOM, monitorValid, &m_monitorHeard);
    if (int e = nl_connect(m_monitor, NETLINK_ROUTE); e < 0) {
        error = nlError("route monitor socket", e);
        return -1;
    }
    if (int e = nl_socket_add_memberships(
            m_monitor, RTNLGRP_LINK, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, 0);
        e < 0) {
        error = nlError("joining the route groups", e);
        return -1;
    }
    // drainMonitor reads until nothing is left; on a blocking socket that last read would stall
    // the event loop.
    nl_socket_set_nonblocking(m_monitor);
    // The descriptor stays with m_monitor, which closes it in the destructor; the caller only
    // watches it.
    return nl_socket_get_fd(m_monitor);
}

// Empties the socket and folds a burst into one answer: twenty messages give a single true. The
// helper's own route changes are heard here too.
bool Netlink::drainMonitor()
{
    m_monitorHeard = false;
    bool lost = false;
    for (;;) {
        const int e = nl_recvmsgs_default(m_monitor);
        if (e == -NLE_AGAIN) {
            break;
        }
        if (e < 0) {
            // Messages were dropped (the socket overflowed): treat it as a change.
            lost = true;
            // After these errors more messages may be waiting, so reading goes on; any other error
            // could repeat for ever, so the loop ends.
            if (e != -NLE_NOMEM && e != -NLE_DUMP_INTR && e != -NLE_MSG_OVERFLOW) {
                break;
            }
        }
    }
    return m_monitorHeard || lost;
}

} // namespace quillon::helper
