// The JSON forms of the session records: the server-list answer, the cached server list, one
// server and the activation. Any input is read without crashing, and whatever reads as a record
// is written and read back to the same record.

#include "model/SessionCoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename Decoded, typename Encode, typename Decode>
void roundTrip(const Decoded &decoded, Encode encode, Decode decode)
{
    if (!decoded) {
        return;
    }
    const auto again = decode(encode(decoded.value()));
    if (!again || !(again.value() == decoded.value())) {
        std::abort(); // a record that does not survive its own cached form
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const auto response = SessionCoding::decodeServersResponse(bytes);
    if (response) {
        const auto cached
            = SessionCoding::decodeServers(SessionCoding::encodeServers(response.value().servers));
        if (!cached || !(cached.value() == response.value().servers)) {
            std::abort();
        }
    }
    roundTrip(SessionCoding::decodeServers(bytes), &SessionCoding::encodeServers,
        &SessionCoding::decodeServers);
    roundTrip(SessionCoding::decodeServer(bytes), &SessionCoding::encodeServer,
        &SessionCoding::decodeServer);
    roundTrip(SessionCoding::decodeActivation(bytes), &SessionCoding::encodeActivation,
        &SessionCoding::decodeActivation);
    return 0;
}
