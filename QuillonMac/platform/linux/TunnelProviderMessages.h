#pragma once

#include "platform/PlatformError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The line protocol between the program and the tunnel provider process over the provider's
// local socket. Each message is one JSON object on one line (UTF-8, ended by "\n"):
//
//   program -> provider  {"type":"start","profile":{"identifier","providerBundleIdentifier",
//                          "serverAddress","providerConfiguration":{text: text}}}
//                        {"type":"stop"}
//   provider -> program  {"type":"status","status":N}                  on connect and on change
//                        {"type":"status","status":1,"error":{"domain","code","description"}}
//                                                                       when the tunnel ended
//
// The start message carries the whole profile, the VLESS user id included: it travels only over
// the owner-only socket and is never written anywhere else.
namespace TunnelProviderMessages {

// A line longer than this is garbage: the peer is dropped.
inline constexpr qsizetype maxLineBytes = qsizetype(256) * 1024;

struct ProviderProfile {
    QString identifier;
    QString providerBundleIdentifier;
    QString serverAddress;
    QMap<QString, QString> providerConfiguration;

    friend bool operator==(const ProviderProfile &, const ProviderProfile &) = default;
};

struct Message {
    enum class Type { start, stop, status };
    Type type = Type::status;
    ProviderProfile profile; // start
    int status = 0; // status
    std::optional<PlatformError> error; // status
};

QByteArray startMessage(const ProviderProfile &profile);
QByteArray stopMessage();
QByteArray statusMessage(int status, const std::optional<PlatformError> &error = std::nullopt);

// The message on one line (without its "\n"), or nothing when the line is not one.
std::optional<Message> parse(const QByteArray &bytes);

// Cuts a byte stream into messages.
class Reader {
public:
    // Adds bytes and returns the messages they complete. Returns nothing when the stream turned
    // out to be garbage (a line that is no message, or too long); the reader stays broken.
    std::optional<QList<Message>> append(const QByteArray &bytes);
    bool broken() const { return m_broken; }

private:
    QByteArray m_buffer;
    bool m_broken = false;
};

} // namespace TunnelProviderMessages
