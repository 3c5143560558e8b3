#include "Helper.h"

#include "BusHolders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

namespace quillon::helper {

namespace {

constexpr const char *kInvalidArgument = QUILLON_APP_ID ".NetworkHelper.Error.InvalidArgument";
constexpr const char *kNotAuthorized = QUILLON_APP_ID ".NetworkHelper.Error.NotAuthorized";
constexpr const char *kAlreadyOpen = QUILLON_APP_ID ".NetworkHelper.Error.AlreadyOpen";
constexpr const char *kNoTunnel = QUILLON_APP_ID ".NetworkHelper.Error.NoTunnel";
constexpr const char *kInUse = QUILLON_APP_ID ".NetworkHelper.Error.InUse";
constexpr const char *kFailed = QUILLON_APP_ID ".NetworkHelper.Error.Failed";

// Reasons given in TunnelClosed when the helper ends a tunnel by itself.
constexpr const char *kReasonOwnerGone = "owner-gone";
constexpr const char *kReasonStopping = "helper-stopping";
constexpr const char *kReasonRouteFailed = "route-failed";
constexpr const char *kReasonAdministrator = "closed-by-administrator";
constexpr const char *kReasonOtherConnection = "closed-by-another-connection";

// polkit answers at once unless it asks a person for a password.
constexpr uint64_t kPolkitTimeoutUsec = 25'000'000;
constexpr uint64_t kInteractivePolkitTimeoutUsec = 300'000'000;

void log(const char *format, auto... args)
{
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
}

int readStrings(sd_bus_message *m, std::vector<std::string> &out)
{
    char **strv = nullptr;
    const int r = sd_bus_message_read_strv(m, &strv);
    if (r >= 0 && strv) {
        for (char **s = strv; *s; ++s) {
            out.emplace_back(*s);
            std::free(*s);
        }
    }
    std::free(static_cast<void *>(strv));
    return r;
}

// The user the bus daemon knows the caller's connection as (its credentials when it connected),
// not anything the caller says about itself.
bool callerUid(sd_bus *bus, const char *sender, uid_t &uid)
{
    BusError e;
    BusMessage reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetConnectionUnixUser", &e.e, &reply.m, "s", sender)
        < 0) {
        return false;
    }
    uint32_t value = 0;
    if (sd_bus_message_read(reply.m, "u", &value) < 0) {
        return false;
    }
    uid = value;
    return true;
}

const char *openRefusalText(const char *refusal)
{
    return refusal == kAlreadyOpen
        ? "A tunnel of this user is open already."
        : "Another user's tunnel is open: this computer carries one tunnel at a time.";
}

bool nameHasOwner(sd_bus *bus, const std::string &name)
{
    BusError e;
    BusMessage reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", &e.e, &reply.m, "s", name.c_str())
        < 0) {
        return false;
    }
    int has = 0;
    return sd_bus_message_read(reply.m, "b", &has) >= 0 && has;
}

IpPrefix hostPrefix(const IpAddress &address)
{
    return { address, static_cast<unsigned>(address.size() * 8) };
}

// Everything goes into the tunnel through two halves of the address space, so the original
// default routes stay in place (and carry the core's own traffic to the server).
std::vector<IpPrefix> splitDefaults()
{
    std::vector<IpPrefix> out;
    for (const char *text : { "0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1" }) {
        out.push_back(*parsePrefix(text));
    }
    return out;
}

} // namespace

struct Helper::Pending {
    Helper *helper = nullptr;
    sd_bus_message *call = nullptr;
    sd_bus_slot *slot = nullptr;
    Method method = Method::Get;
    std::string sender;
    uid_t uid = 0;
    uid_t target = 0;
    OpenRequest request;

    ~Pending()
    {
        sd_bus_slot_unref(slot);
        sd_bus_message_unref(call);
    }
};

Helper::Helper(sd_bus *bus, sd_event *event) : m_bus(bus), m_event(event), m_resolved(bus) { }

Helper::~Helper()
{
    sd_event_source_unref(m_retrySource);
    sd_event_source_unref(m_routeSource);
    sd_bus_slot_unref(m_matchSlot);
    sd_bus_slot_unref(m_objectSlot);
    for (auto &[uid, tunnel] : m_tunnels) {
        dismantle(tunnel);
    }
}

bool Helper::start(std::string &error)
{
    if (!m_netlink.connected(error)) {
        return false;
    }
    // The name first: a second helper started beside a running one must not take that one's
    // tunnels for leftovers. Calls that come meanwhile wait in the queue for the event loop.
    if (int r = sd_bus_request_name(m_bus, kBusName, 0); r < 0) {
        error = std::string("taking the name ") + kBusName + ": " + std::strerror(-r);
        return false;
    }
    for (const auto &what : m_netlink.removeLeftovers()) {
        log("removed %s, left by an earlier run", what.c_str());
    }
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES("OpenTunnel", "asuasas",
            SD_BUS_PARAM(addresses) SD_BUS_PARAM(mtu) SD_BUS_PARAM(dns_servers)
                SD_BUS_PARAM(server_addresses),
            "hsb", SD_BUS_PARAM(device) SD_BUS_PARAM(name) SD_BUS_PARAM(dns_configured),
            &Helper::onOpen, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseTunnel", "", "", &Helper::onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("CloseTunnelOf", "u", SD_BUS_PARAM(uid), "", "",
            &Helper::onCloseOf, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("GetTunnel", "", "", "bs", SD_BUS_PARAM(open) SD_BUS_PARAM(name),
            &Helper::onGet, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL_WITH_NAMES(
            "TunnelClosed", "uss", SD_BUS_PARAM(uid) SD_BUS_PARAM(name) SD_BUS_PARAM(reason), 0),
        SD_BUS_VTABLE_END,
    };
    if (int r
        = sd_bus_add_object_vtable(m_bus, &m_objectSlot, kObjectPath, kInterface, table, this);
        r < 0) {
        error = std::string("publishing the object: ") + std::strerror(-r);
        return false;
    }
    if (int r
        = sd_bus_match_signal(m_bus, &m_matchSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameOwnerChanged", &Helper::onNameOwnerChanged, this);
        r < 0) {
        error = std::string("watching bus names: ") + std::strerror(-r);
        return false;
    }
    const int fd = m_netlink.openMonitor(error);
    if (fd < 0) {
        return false;
    }
    if (int r = sd_event_add_io(m_event, &m_routeSource, fd, EPOLLIN, &Helper::onRouteEvent, this);
        r < 0) {
        error = std::string("watching routes: ") + std::strerror(-r);
        return false;
    }
    return true;
}

void Helper::closeAll()
{
    std::vector<uid_t> uids;
    for (const auto &[uid, tunnel] : m_tunnels) {
        uids.push_back(uid);
    }
    for (uid_t uid : uids) {
        close(uid, kReasonStopping);
    }
}

int Helper::onOpen(sd_bus_message *m, void *self, sd_bus_error *error)
{
    return static_cast<Helper *>(self)->accept(m, Method::Open, error);
}

int Helper::onClose(sd_bus_message *m, void *self, sd_bus_error *error)
{
    return static_cast<Helper *>(self)->accept(m, Method::Close, error);
}

int Helper::onCloseOf(sd_bus_message *m, void *self, sd_bus_error *error)
{
    return static_cast<Helper *>(self)->accept(m, Method::CloseOf, error);
}

int Helper::onGet(sd_bus_message *m, void *self, sd_bus_error *error)
{
    return static_cast<Helper *>(self)->accept(m, Method::Get, error);
}

int Helper::accept(sd_bus_message *m, Method method, sd_bus_error * /*error*/)
{
    auto pending = std::make_unique<Pending>();
    pending->helper = this;
    pending->call = sd_bus_message_ref(m);
    pending->method = method;
    const char *sender = sd_bus_message_get_sender(m);
    if (!sender || !callerUid(m_bus, sender, pending->uid)) {
        return sd_bus_reply_method_errorf(m, kFailed, "The caller could not be identified.");
    }
    pending->sender = sender;

    // The request is checked before anything else, so that a malformed one never reaches polkit
    // or the system.
    if (method == Method::Open) {
        std::vector<std::string> addresses;
        std::vector<std::string> dnsServers;
        std::vector<std::string> serverAddresses;
        uint32_t mtu = 0;
        int r = readStrings(m, addresses);
        if (r >= 0) {
            r = sd_bus_message_read(m, "u", &mtu);
        }
        if (r >= 0) {
            r = readStrings(m, dnsServers);
        }
        if (r >= 0) {
            r = readStrings(m, serverAddresses);
        }
        if (r < 0) {
            return sd_bus_reply_method_errorf(m, kInvalidArgument, "The request is malformed.");
        }
        auto checked = validateOpenRequest(addresses, mtu, dnsServers, serverAddresses);
        if (!checked.request) {
            return sd_bus_reply_method_errorf(
                m, kInvalidArgument, "Invalid request: %s.", checked.error.c_str());
        }
        pending->request = std::move(*checked.request);
        // The caller's own tunnel only: whether another user has one is told after polkit.
        if (m_tunnels.contains(pending->uid)) {
            return sd_bus_reply_method_errorf(m, kAlreadyOpen, "%s", openRefusalText(kAlreadyOpen));
        }
    } else if (method == Method::CloseOf) {
        uint32_t target = 0;
        if (sd_bus_message_read(m, "u", &target) < 0) {
            return sd_bus_reply_method_errorf(m, kInvalidArgument, "The request is malformed.");
        }
        pending->target = target;
        if (pending->uid != 0) {
            return sd_bus_reply_method_errorf(
                m, kNotAuthorized, "Only root may close another user's tunnel.");
        }
    }

    const bool interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
    BusMessage check;
    int r = sd_bus_message_new_method_call(m_bus, &check.m, "org.freedesktop.PolicyKit1",
        "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
        "CheckAuthorization");
    if (r >= 0) {
        r = sd_bus_message_append(check.m, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
            sender, kAction, 0, interactive ? 1U : 0U, "");
    }
    if (r >= 0) {
        r = sd_bus_call_async(m_bus, &pending->slot, check.m, &Helper::onAuthorized, pending.get(),
            interactive ? kInteractivePolkitTimeoutUsec : kPolkitTimeoutUsec);
    }
    if (r < 0) {
        return sd_bus_reply_method_errorf(
            m, kFailed, "polkit could not be asked: %s.", std::strerror(-r));
    }
    static_cast<void>(pending.release()); // onAuthorized takes it back
    return 1;
}

int Helper::onAuthorized(sd_bus_message *reply, void *data, sd_bus_error * /*error*/)
{
    std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
    if (const sd_bus_error *e = sd_bus_message_get_error(reply)) {
        log("polkit did not answer for %s: %s", pending->sender.c_str(),
            e->message ? e->message : e->name);
        sd_bus_reply_method_errorf(pending->call, kNotAuthorized,
            "Not authorised: polkit did not answer (%s).", e->message ? e->message : e->name);
        return 0;
    }
    int authorized = 0;
    int challenge = 0;
    int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
    if (r >= 0) {
        r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
    }
    if (r < 0 || !authorized) {
        sd_bus_reply_method_errorf(pending->call, kNotAuthorized,
            "Not authorised to manage the VPN tunnel%s.",
            challenge ? " (authentication is needed: allow interactive authorisation)" : "");
        return 0;
    }
    pending->helper->carryOut(*pending);
    return 0;
}

void Helper::carryOut(Pending &pending)
{
    switch (pending.method) {
    case Method::Open:
        open(pending);
        return;
    case Method::Close:
    case Method::CloseOf: {
        const uid_t uid = pending.method == Method::Close ? pending.uid : pending.target;
        if (!m_tunnels.contains(uid)) {
            sd_bus_reply_method_errorf(
                pending.call, kNoTunnel, "There is no tunnel of this user to close.");
            return;
        }
        // The owner hears of it unless it asked itself.
        const char *reason = nullptr;
        if (pending.method == Method::CloseOf) {
            reason = kReasonAdministrator;
        } else if (m_tunnels.at(uid).owner != pending.sender) {
            reason = kReasonOtherConnection;
        }
        close(uid, reason);
        sd_bus_reply_method_return(pending.call, "");
        return;
    }
    case Method::Get: {
        const auto it = m_tunnels.find(pending.uid);
        const bool isOpen = it != m_tunnels.end();
        sd_bus_reply_method_return(
            pending.call, "bs", isOpen, isOpen ? it->second.name.c_str() : "");
        return;
    }
    }
}

const char *Helper::refusalToOpen(uid_t uid) const
{
    if (m_tunnels.contains(uid)) {
        return kAlreadyOpen;
    }
    // Two tunnels' split routes would send every packet, the second user's too, into the older
    // device: the second tunnel would carry nothing of its own and its user's traffic would reach
    // the other user's core.
    return m_tunnels.empty() ? nullptr : kInUse;
}

void Helper::open(Pending &pending)
{
    if (const char *busy = refusalToOpen(pending.uid)) {
        sd_bus_reply_method_errorf(pending.call, busy, "%s", openRefusalText(busy));
        return;
    }
    Tunnel tunnel;
    tunnel.uid = pending.uid;
    tunnel.owner = pending.sender;
    tunnel.name = tunnelDeviceName(pending.uid);
    tunnel.request = std::move(pending.request);
    if (auto error = build(tunnel); !error.empty()) {
        log("opening %s for uid %u failed: %s", tunnel.name.c_str(), tunnel.uid, error.c_str());
        dismantle(tunnel);
        sd_bus_reply_method_errorf(
            pending.call, kFailed, "The tunnel could not be opened: %s.", error.c_str());
        return;
    }
    // The caller may have gone while the tunnel was built; its NameOwnerChanged came before.
    if (!nameHasOwner(m_bus, tunnel.owner)) {
        log("the caller of uid %u left before %s was ready", tunnel.uid, tunnel.name.c_str());
        dismantle(tunnel);
        return;
    }
    if (int r = sd_bus_reply_method_return(
            pending.call, "hsb", tunnel.fd, tunnel.name.c_str(), tunnel.dnsConfigured);
        r < 0) {
        // The caller has the name still but cannot take the answer: its NameOwnerChanged will
        // follow, or it can close the tunnel.
        log("answering the caller of uid %u failed: %s", tunnel.uid, std::strerror(-r));
    }
    log("opened %s for uid %u (DNS %s)", tunnel.name.c_str(), tunnel.uid,
        tunnel.dnsConfigured ? "through systemd-resolved" : "left as the system has it");
    m_tunnels.emplace(tunnel.uid, std::move(tunnel));
}

std::string Helper::build(Tunnel &tunnel)
{
    std::string error;
    // No tunnel of this user is open, so a device of this name is one a stopped helper left.
    if (const int stale = m_netlink.linkIndex(tunnel.name)) {
        if (!m_netlink.deleteLink(stale, error)) {
            return error;
        }
    }
    tunnel.fd = m_netlink.openTun(tunnel.name, tunnel.uid, error);
    if (tunnel.fd < 0) {
        return error;
    }
    tunnel.ifindex = m_netlink.linkIndex(tunnel.name);
    if (tunnel.ifindex == 0) {
        return "the TUN device vanished";
    }
    const auto &request = tunnel.request;
    if (!m_netlink.configureLink(tunnel.ifindex, request.addresses, request.mtu, error)) {
        return error;
    }
    for (int family : { AF_INET, AF_INET6 }) {
        if (!routeHalves(tunnel, family, error)) {
            // A system without IPv6 has nothing to leak over it, until a default route of IPv6
            // comes: the halves are tried again then (followDefaultRoutes).
            if (family == AF_INET6 && !request.hasFamily(AF_INET6) && !hasDefaultRoute(AF_INET6)) {
                log("%s: no IPv6 into the tunnel (%s); the system has no IPv6 default route",
                    tunnel.name.c_str(), error.c_str());
                tunnel.withoutIpv6Halves = true;
                error.clear();
                continue;
            }
            return error;
        }
    }
    bool anyRoute = false;
    bool anyNeeded = false;
    for (int family : { AF_INET, AF_INET6 }) {
        const bool needed
            = std::any_of(request.serverAddresses.begin(), request.serverAddresses.end(),
                [family](const auto &a) { return a.family == family && !a.isLoopback(); });
        if (!needed) {
            continue;
        }
        anyNeeded = true;
        if (!m_netlink.defaultRoute(family, tunnel.uplinks[family])) {
            return "the routing table could not be read";
        }
        anyRoute = anyRoute || tunnel.uplinks[family].has_value();
        if (!routeServers(tunnel, family, error)) {
            return error;
        }
    }
    if (anyNeeded && !anyRoute) {
        return "there is no default route to reach the VPN server through";
    }
    if (!request.dnsServers.empty() && m_resolved.available()) {
        tunnel.dnsConfigured = true; // so that a half-done configuration is reverted
        if (!m_resolved.configure(tunnel.ifindex, request.dnsServers, error)) {
            return error;
        }
    }
    return {};
}

bool Helper::routeHalves(Tunnel &tunnel, int family, std::string &error)
{
    for (const auto &half : splitDefaults()) {
        if (half.address.family != family) {
            continue;
        }
        // The halves' metric is the device's index: a half of the same prefix that something
        // else holds (another VPN's, say) stays as it is.
        const Route route { half, Uplink { tunnel.ifindex, std::nullopt },
            static_cast<std::uint32_t>(tunnel.ifindex) };
        if (m_netlink.addRoute(route, error) == Netlink::Added::Failed) {
            return false;
        }
    }
    return true;
}

bool Helper::routeServers(Tunnel &tunnel, int family, std::string &error)
{
    // Without a default route of the family the server is unreachable: only the tunnel's split
    // routes would match it, and the core's own traffic would loop into the tunnel. The routes
    // follow the default route when one comes (followDefaultRoutes).
    const Uplink uplink = tunnel.uplinks[family].value_or(Uplink {});
    for (const auto &server : tunnel.request.serverAddresses) {
        if (server.family != family || server.isLoopback()) {
            continue;
        }
        const Route route { hostPrefix(server), uplink };
        if (m_netlink.addRoute(route, error) == Netlink::Added::Failed) {
            return false;
        }
        if (std::find(tunnel.hostRoutes.begin(), tunnel.hostRoutes.end(), route)
            == tunnel.hostRoutes.end()) {
            tunnel.hostRoutes.push_back(route);
        }
    }
    return true;
}

void Helper::unrouteServers(Tunnel &tunnel, int family)
{
    auto &routes = tunnel.hostRoutes;
    for (auto it = routes.begin(); it != routes.end();) {
        if (it->destination.address.family != family) {
            ++it;
            continue;
        }
        // Another user's tunnel to the same server shares the route.
        const bool shared = std::any_of(m_tunnels.begin(), m_tunnels.end(), [&](const auto &t) {
            const auto &other = t.second;
            return &other != &tunnel
                && std::find(other.hostRoutes.begin(), other.hostRoutes.end(), *it)
                != other.hostRoutes.end();
        });
        std::string error;
        if (!shared && !m_netlink.deleteRoute(*it, error)) {
            log("%s: %s", tunnel.name.c_str(), error.c_str());
        }
        it = routes.erase(it);
    }
}

void Helper::dismantle(Tunnel &tunnel)
{
    if (tunnel.dnsConfigured) {
        m_resolved.revert(tunnel.ifindex);
        tunnel.dnsConfigured = false;
    }
    unrouteServers(tunnel, AF_INET);
    unrouteServers(tunnel, AF_INET6);
    if (tunnel.ifindex) {
        // The device takes its addresses and the split routes with it.
        std::string error;
        if (!m_netlink.deleteLink(tunnel.ifindex, error)) {
            log("%s: %s", tunnel.name.c_str(), error.c_str());
        }
        tunnel.ifindex = 0;
    }
    if (tunnel.fd >= 0) {
        ::close(tunnel.fd);
        tunnel.fd = -1;
    }
}

void Helper::close(uid_t uid, const char *reason)
{
    auto it = m_tunnels.find(uid);
    if (it == m_tunnels.end()) {
        return;
    }
    Tunnel tunnel = std::move(it->second);
    m_tunnels.erase(it);
    dismantle(tunnel);
    log("closed %s of uid %u (%s)", tunnel.name.c_str(), uid, reason ? reason : "asked to");
    if (reason && std::strcmp(reason, kReasonOwnerGone) != 0) {
        tellOwner(tunnel, reason);
    }
}

void Helper::tellOwner(const Tunnel &tunnel, const char *reason)
{
    // Sent to the owner only: no other user hears of this user's tunnel.
    BusMessage signal;
    int r = sd_bus_message_new_signal(m_bus, &signal.m, kObjectPath, kInterface, "TunnelClosed");
    if (r >= 0) {
        r = sd_bus_message_set_destination(signal.m, tunnel.owner.c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_append(
            signal.m, "uss", static_cast<uint32_t>(tunnel.uid), tunnel.name.c_str(), reason);
    }
    if (r >= 0) {
        r = sd_bus_send(m_bus, signal.m, nullptr);
    }
    if (r < 0) {
        log("telling the owner of %s that it closed failed: %s", tunnel.name.c_str(),
            std::strerror(-r));
    }
}

int Helper::onNameOwnerChanged(sd_bus_message *m, void *data, sd_bus_error * /*error*/)
{
    auto *self = static_cast<Helper *>(data);
    // Only the bus itself says who left. The match names it as the sender, but that is checked
    // on this side only: any connection may send this signal to the helper directly.
    const char *sender = sd_bus_message_get_sender(m);
    if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0) {
        return 0;
    }
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name || !newOwner
        || *newOwner != '\0') {
        return 0;
    }
    std::vector<uid_t> gone;
    for (const auto &[uid, tunnel] : self->m_tunnels) {
        if (tunnel.owner == name) {
            gone.push_back(uid);
        }
    }
    for (uid_t uid : gone) {
        self->close(uid, kReasonOwnerGone);
    }
    return 0;
}

int Helper::onRouteEvent(sd_event_source * /*source*/, int /*fd*/, uint32_t /*revents*/, void *data)
{
    auto *self = static_cast<Helper *>(data);
    if (self->m_netlink.drainMonitor()) {
        self->followDefaultRoutes();
    }
    return 0;
}

bool Helper::hasDefaultRoute(int family)
{
    std::optional<Uplink> uplink;
    // (An unreadable table counts as having one: the caller then does not skip a step.)
    return !m_netlink.defaultRoute(family, uplink) || uplink.has_value();
}

void Helper::scheduleFollow()
{
    if (m_retrySource) {
        return;
    }
    constexpr uint64_t kRetryUsec = 200'000;
    sd_event_add_time_relative(
        m_event, &m_retrySource, CLOCK_MONOTONIC, kRetryUsec, 0,
        [](sd_event_source * /*source*/, uint64_t /*usec*/, void *data) {
            auto *self = static_cast<Helper *>(data);
            self->m_retrySource = sd_event_source_unref(self->m_retrySource);
            self->followDefaultRoutes();
            return 0;
        },
        this);
}

void Helper::followDefaultRoutes()
{
    // Each family's default route, read once for every tunnel; false when it could not be read.
    std::map<int, std::optional<Uplink>> now;
    std::map<int, bool> read;
    const auto readDefault = [&](int family) {
        if (!read.contains(family)) {
            read[family] = m_netlink.defaultRoute(family, now[family]);
        }
        return read[family];
    };
    std::vector<uid_t> failed;
    for (auto &[uid, tunnel] : m_tunnels) {
        for (auto &[family, uplink] : tunnel.uplinks) {
            if (!readDefault(family)) {
                // The routes could not be read: nothing is moved on a guess; look again shortly.
                scheduleFollow();
                continue;
            }
            if (now[family] == uplink) {
                continue;
            }
            log("%s: the default route of IPv%d changed, moving the server routes",
                tunnel.name.c_str(), family == AF_INET ? 4 : 6);
            unrouteServers(tunnel, family);
            uplink = now[family];
            std::string error;
            if (!routeServers(tunnel, family, error)) {
                log("%s: %s", tunnel.name.c_str(), error.c_str());
                failed.push_back(uid);
                break;
            }
        }
    }
    for (auto &[uid, tunnel] : m_tunnels) {
        if (!tunnel.withoutIpv6Halves) {
            continue;
        }
        if (!readDefault(AF_INET6)) {
            scheduleFollow();
            continue;
        }
        if (!now[AF_INET6]) {
            continue;
        }
        // IPv6 came (a router's advertisement, another network): it goes into the tunnel too,
        // or the tunnel ends rather than let it pass outside.
        std::string error;
        if (routeHalves(tunnel, AF_INET6, error)) {
            tunnel.withoutIpv6Halves = false;
            log("%s: the system has an IPv6 default route now; IPv6 goes into the tunnel too",
                tunnel.name.c_str());
        } else {
            log("%s: the system has an IPv6 default route now, but IPv6 cannot go into the "
                "tunnel: %s",
                tunnel.name.c_str(), error.c_str());
            failed.push_back(uid);
        }
    }
    for (uid_t uid : failed) {
        close(uid, kReasonRouteFailed);
    }
}

} // namespace quillon::helper
