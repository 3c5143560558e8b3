// The line protocol on the tunnel provider's socket, read by both ends: one line at a time, and
// as a byte stream cut at arbitrary points. A start message that reads is written and read back
// to the same profile.

#include "platform/linux/TunnelProviderMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace TunnelProviderMessages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    if (const std::optional<Message> message = parse(bytes)) {
        if (message->type == Message::Type::start) {
            QByteArray line = startMessage(message->profile);
            line.chop(1); // the "\n"
            const std::optional<Message> again = parse(line);
            if (!again || again->type != Message::Type::start
                || !(again->profile == message->profile)) {
                std::abort();
            }
        } else if (message->type == Message::Type::status) {
            QByteArray line = statusMessage(message->status, message->error);
            line.chop(1);
            const std::optional<Message> again = parse(line);
            if (!again || again->status != message->status
                || again->error.has_value() != message->error.has_value()) {
                std::abort();
            }
        }
    }

    // The stream in pieces whose sizes come from the input itself.
    Reader reader;
    qsizetype at = 0;
    while (at < bytes.size() && !reader.broken()) {
        const qsizetype piece = 1 + static_cast<unsigned char>(bytes[at]) % 64;
        (void)reader.append(bytes.mid(at, piece));
        at += piece;
    }
    return 0;
}
