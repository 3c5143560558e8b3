/*
 * Sets and reverts a link's DNS settings by blocking D-Bus calls to systemd-resolved. configure
 * and revert each supply a function that appends a call's arguments, and callManager builds the
 * message, sends it and turns a failure into text. Only the answer that the link is unknown leads
 * to another try. The link index ties the calls together: revert must be given the one configure
 * was given.
 */
#include "Resolved.h"

#include "BusHolders.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <systemd/sd-bus.h>

namespace quillon::helper {

namespace {

constexpr const char *kService = "org.freedesktop.resolve1";
constexpr const char *kPath = "/org/freedesktop/resolve1";
constexpr const char *kManager = "org.freedesktop.resolve1.Manager";
constexpr const char *kNoSuchLink = "org.freedesktop.resolve1.NoSuchLink";
constexpr uint64_t kTimeoutUsec = 5'000'000;
// systemd-resolved learns of a new link from its own netlink monitor, possibly a moment after the
// link is up: a call about a link it does not know yet is tried again, up to about two seconds.
constexpr int kUnknownLinkTries = 20;
// Twenty tries have nineteen pauses of 100 ms between them, so 1.9 seconds of waiting plus the
// time of the calls themselves.
constexpr long kUnknownLinkPauseNsec = 100'000'000;

// Calls a Manager method whose arguments append adds (each try builds a new message).
bool callManager(sd_bus *bus, const char *method,
    const std::function<int(sd_bus_message *)> &append, std::string &error,
    int tries = kUnknownLinkTries)
{
    for (int attempt = 1;; ++attempt) {
        BusMessage m;
        int r = sd_bus_message_new_method_call(bus, &m.m, kService, kPath, kManager, method);
        if (r >= 0) {
            r = append(m.m);
        }
        if (r < 0) {
            error = std::string("building the ") + method + " call: " + std::strerror(-r);
            return false;
        }
        BusError e;
        r = sd_bus_call(bus, m.m, kTimeoutUsec, &e.e, nullptr);
        if (r >= 0) {
            return true;
        }
        // On the last try this condition is false even for an unknown link, so the loop ends by
        // reporting that error.
        if (attempt < tries && sd_bus_error_has_name(&e.e, kNoSuchLink)) {
            const timespec pause { 0, kUnknownLinkPauseNsec };
            nanosleep(&pause, nullptr);
            continue;
        }
        error = std::string("systemd-resolved ") + method + ": "
            + (e.e.message ? e.e.message : std::strerror(-r));
        return false;
    }
}

} // namespace

bool Resolved::available()
{
    BusError e;
    BusMessage reply;
    // The question goes to the bus itself, which answers without starting systemd-resolved. A
    // failed call counts as not available.
    if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", &e.e, &reply.m, "s", kService)
        < 0) {
        return false;
    }
    // sd-bus stores a D-Bus boolean as an int, so a C++ bool would be too small here.
    int has = 0;
    return sd_bus_message_read(reply.m, "b", &has) >= 0 && has;
}

bool Resolved::configure(int ifindex, const std::vector<IpAddress> &servers, std::string &error)
{
    // Each step runs only while r is not negative, so the first error is the one callManager
    // reports. The byte array is 4 or 16 long to match the family sent before it; an empty server
    // list sends an empty array.
    const auto dns = [&](sd_bus_message *m) {
        int r = sd_bus_message_append(m, "i", ifindex);
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'a', "(iay)");
        }
        for (const auto &server : servers) {
            if (r >= 0) {
                r = sd_bus_message_open_container(m, 'r', "iay");
            }
            if (r >= 0) {
                r = sd_bus_message_append(m, "i", server.family);
            }
            if (r >= 0) {
                r = sd_bus_message_append_array(m, 'y', server.bytes.data(), server.size());
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(m);
            }
        }
        return r >= 0 ? sd_bus_message_close_container(m) : r;
    };
    // "." marked routing-only is what resolvectl writes as "~.": every lookup may go here.
    const auto domains
        = [&](sd_bus_message *m) { return sd_bus_message_append(m, "ia(sb)", ifindex, 1, ".", 1); };
    const auto defaultRoute
        = [&](sd_bus_message *m) { return sd_bus_message_append(m, "ib", ifindex, 1); };
    // The first failure skips the remaining calls and leaves its message in error. Settings
    // already made stay on the link, as nothing here undoes them.
    return callManager(m_bus, "SetLinkDNS", dns, error)
        && callManager(m_bus, "SetLinkDomains", domains, error)
        && callManager(m_bus, "SetLinkDefaultRoute", defaultRoute, error);
}

void Resolved::revert(int ifindex)
{
    std::string error;
    // With a single try, an unknown link is reported at once instead of being waited for.
    if (!callManager(
            m_bus, "RevertLink",
            [&](sd_bus_message *m) { return sd_bus_message_append(m, "i", ifindex); }, error, 1)) {
        std::fprintf(stderr, "link %d: %s\n", ifindex, error.c_str());
    }
}

} // namespace quillon::helper
