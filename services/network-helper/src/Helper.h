// The service on the system bus: one narrow interface whose every method first asks polkit for
// one action, then does one thing. A tunnel belongs to a user and lives as long as the bus
// connection that opened it.
#pragma once

#include "Netlink.h"
#include "Request.h"
#include "Resolved.h"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <vector>

namespace quillon::helper {

// Named after the application identifier the build is given (QUILLON_APP_ID), as its D-Bus
// service, bus policy, unit and polkit action are.
inline constexpr const char *kBusName = QUILLON_APP_ID ".NetworkHelper";
inline constexpr const char *kObjectPath = QUILLON_HELPER_OBJECT_PATH;
inline constexpr const char *kInterface = QUILLON_APP_ID ".NetworkHelper1";
inline constexpr const char *kAction = QUILLON_APP_ID ".manage-tunnel";

class Helper {
public:
    Helper(sd_bus *bus, sd_event *event);
    ~Helper();
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Takes the name, cleans what a stopped helper left and hooks into the bus and the kernel.
    bool start(std::string &error);
    // Ends every tunnel (the helper is stopping), telling each owner.
    void closeAll();

private:
    struct Tunnel {
        uid_t uid = 0;
        std::string owner; // the unique bus name that opened it
        std::string name;
        int ifindex = 0;
        int fd = -1;
        OpenRequest request;
        bool dnsConfigured = false;
        std::map<int, std::optional<Uplink>> uplinks; // per family of the server addresses
        std::vector<Route> hostRoutes;
        bool withoutIpv6Halves = false; // IPv6 could not be routed into it, and had nowhere to go
    };
    enum class Method { Open, Close, CloseOf, Get };
    struct Pending;

    static int onOpen(sd_bus_message *m, void *self, sd_bus_error *error);
    static int onClose(sd_bus_message *m, void *self, sd_bus_error *error);
    static int onCloseOf(sd_bus_message *m, void *self, sd_bus_error *error);
    static int onGet(sd_bus_message *m, void *self, sd_bus_error *error);
    static int onAuthorized(sd_bus_message *reply, void *data, sd_bus_error *error);
    static int onNameOwnerChanged(sd_bus_message *m, void *data, sd_bus_error *error);
    static int onRouteEvent(sd_event_source *source, int fd, uint32_t revents, void *data);

    int accept(sd_bus_message *m, Method method, sd_bus_error *error);
    void carryOut(Pending &pending);
    // The error an OpenTunnel of this user gets now, or nullptr when it may open.
    const char *refusalToOpen(uid_t uid) const;
    void open(Pending &pending);
    std::string build(Tunnel &tunnel);
    // The split routes of one family into the tunnel's device.
    bool routeHalves(Tunnel &tunnel, int family, std::string &error);
    bool routeServers(Tunnel &tunnel, int family, std::string &error);
    void unrouteServers(Tunnel &tunnel, int family);
    void dismantle(Tunnel &tunnel);
    void close(uid_t uid, const char *reason);
    void followDefaultRoutes();
    void scheduleFollow();
    bool hasDefaultRoute(int family);
    void tellOwner(const Tunnel &tunnel, const char *reason);

    sd_bus *m_bus;
    sd_event *m_event;
    Netlink m_netlink;
    Resolved m_resolved;
    std::map<uid_t, Tunnel> m_tunnels;
    sd_bus_slot *m_objectSlot = nullptr;
    sd_bus_slot *m_matchSlot = nullptr;
    sd_event_source *m_routeSource = nullptr;
    sd_event_source *m_retrySource = nullptr;
};

} // namespace quillon::helper
