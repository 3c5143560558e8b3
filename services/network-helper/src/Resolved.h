// The tunnel's DNS servers, set on its link through systemd-resolved's link calls.
#pragma once

#include "Request.h"

#include <string>
#include <vector>

struct sd_bus;

namespace quillon::helper {

class Resolved {
public:
    explicit Resolved(sd_bus *bus) : m_bus(bus) { }

    // True when systemd-resolved owns its name on the bus.
    bool available();
    // Gives the link the DNS servers, the routing-only domain "~." (every name is looked up on
    // this link) and the default route for lookups.
    bool configure(int ifindex, const std::vector<IpAddress> &servers, std::string &error);
    // Drops everything configure set; failures are only logged, the link is going anyway.
    void revert(int ifindex);

private:
    sd_bus *m_bus;
};

} // namespace quillon::helper
