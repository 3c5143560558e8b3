#include "Resolved.h"

#include <cstdio>
#include <systemd/sd-bus.h>

namespace quillon::helper {

namespace {

constexpr const char *kService = "org.freedesktop.resolve1";
constexpr const char *kPath = "/org/freedesktop/resolve1";
constexpr const char *kManager = "org.freedesktop.resolve1.Manager";
constexpr uint64_t kTimeoutUsec = 5'000'000;

struct Message {
    sd_bus_message *m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

bool call(sd_bus *bus, sd_bus_message *m, const char *what, std::string &error)
{
    Error e;
    if (int r = sd_bus_call(bus, m, kTimeoutUsec, &e.e, nullptr); r < 0) {
        error = std::string("systemd-resolved ") + what + ": "
            + (e.e.message ? e.e.message : std::to_string(-r));
        return false;
    }
    return true;
}

} // namespace

bool Resolved::available()
{
    Error e;
    Message reply;
    if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", &e.e, &reply.m, "s", kService)
        < 0) {
        return false;
    }
    int has = 0;
    return sd_bus_message_read(reply.m, "b", &has) >= 0 && has;
}

bool Resolved::configure(int ifindex, const std::vector<IpAddress> &servers, std::string &error)
{
    Message dns;
    int r = sd_bus_message_new_method_call(m_bus, &dns.m, kService, kPath, kManager, "SetLinkDNS");
    if (r >= 0) {
        r = sd_bus_message_append(dns.m, "i", ifindex);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(dns.m, 'a', "(iay)");
    }
    for (const auto &server : servers) {
        if (r >= 0) {
            r = sd_bus_message_open_container(dns.m, 'r', "iay");
        }
        if (r >= 0) {
            r = sd_bus_message_append(dns.m, "i", server.family);
        }
        if (r >= 0) {
            r = sd_bus_message_append_array(dns.m, 'y', server.bytes.data(), server.size());
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(dns.m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(dns.m);
    }
    if (r < 0) {
        error = "building the SetLinkDNS call failed";
        return false;
    }
    if (!call(m_bus, dns.m, "SetLinkDNS", error)) {
        return false;
    }

    Message domains;
    r = sd_bus_message_new_method_call(
        m_bus, &domains.m, kService, kPath, kManager, "SetLinkDomains");
    if (r >= 0) {
        // "." marked routing-only is what resolvectl writes as "~.": every lookup may go here.
        r = sd_bus_message_append(domains.m, "ia(sb)", ifindex, 1, ".", 1);
    }
    if (r < 0 || !call(m_bus, domains.m, "SetLinkDomains", error)) {
        if (error.empty()) {
            error = "building the SetLinkDomains call failed";
        }
        return false;
    }

    Message defaultRoute;
    r = sd_bus_message_new_method_call(
        m_bus, &defaultRoute.m, kService, kPath, kManager, "SetLinkDefaultRoute");
    if (r >= 0) {
        r = sd_bus_message_append(defaultRoute.m, "ib", ifindex, 1);
    }
    if (r < 0 || !call(m_bus, defaultRoute.m, "SetLinkDefaultRoute", error)) {
        if (error.empty()) {
            error = "building the SetLinkDefaultRoute call failed";
        }
        return false;
    }
    return true;
}

void Resolved::revert(int ifindex)
{
    Error e;
    if (int r = sd_bus_call_method(
            m_bus, kService, kPath, kManager, "RevertLink", &e.e, nullptr, "i", ifindex);
        r < 0) {
        std::fprintf(stderr, "systemd-resolved RevertLink on link %d: %s\n", ifindex,
            e.e.message ? e.e.message : "failed");
    }
}

} // namespace quillon::helper
