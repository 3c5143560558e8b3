// The stand-in core's pure parts: the ICMP echo answers it gives on the device, and its check of
// the document.

#include "CoreDocument.h"
#include "IcmpEcho.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// These 20 bytes make the ICMP message 28 bytes long, and the whole packet 48 bytes over IPv4 or
// 68 over IPv6.
const QByteArray kPayload = QByteArrayLiteral("quillon echo payload");

// Writes in network byte order, high byte first: 0x1234 at offset 4 puts 0x12 at 4 and 0x34 at 5.
// Both bytes must already exist in the array.
void putWord(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

// The casts to quint8 stop sign extension where char is signed; otherwise a low byte of 0xff would
// turn into -1 and set all the high bits.
quint16 wordAt(const QByteArray &bytes, qsizetype at)
{
    return quint16((quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1)));
}

QByteArray addressBytes(const char *text)
{
    const QHostAddress address { QString::fromLatin1(text) };
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        const char bytes[] = { char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4) };
        return QByteArray(bytes, sizeof bytes);
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 16);
}

// Builds a valid packet for any type, because the type is set before the checksums are taken. A
// row that passes 0 therefore tests the type check alone.
QByteArray echoV4(quint8 type = 8)
{
    QByteArray packet(20, '\0');
    packet[0] = char(0x45);
    putWord(packet, 4, 0x1234); // identification
    packet[8] = char(63);
    packet[9] = char(1);
    packet.replace(12, 4, addressBytes("198.18.0.1"));
    packet.replace(16, 4, addressBytes("192.0.2.1"));
    QByteArray icmp(8, '\0');
    icmp[0] = char(type);
    putWord(icmp, 4, 0x0042); // identifier
    putWord(icmp, 6, 7); // sequence
    icmp += kPayload;
    // The payload must be in place and the checksum field still zero here, since the sum covers
    // both.
    putWord(icmp, 2, IcmpEcho::checksum(icmp.constData(), icmp.size()));
    packet += icmp;
    putWord(packet, 2, quint16(packet.size()));
    // This comes last because the header sum covers the total length written just above, 48 or
    // 0x0030.
    putWord(packet, 10, IcmpEcho::checksum(packet.constData(), 20));
    return packet;
}

// The ICMPv6 checksum over the pseudo-header, written out here on its own.
quint16 icmpV6Checksum(const QByteArray &packet)
{
    // The pseudo-header is 40 bytes: both addresses, copied together from offset 8, then a
    // four-byte length, three zeros and the protocol number 58. A 28-byte message gives the length
    // 00 00 00 1c.
    QByteArray pseudo = packet.mid(8, 32);
    const qsizetype length = packet.size() - 40;
    const char lengthAndNext[] = { char(length >> 24), char(length >> 16), char(length >> 8),
        char(length), 0, 0, 0, char(58) };
    pseudo += QByteArray(lengthAndNext, sizeof lengthAndNext);
    pseudo += packet.mid(40);
    return IcmpEcho::checksum(pseudo.constData(), pseudo.size());
}

// Only byte 6 follows the parameter. The checksum helper uses 58 regardless, so a packet with
// another next header still carries a correct ICMPv6 sum and differs in that one field.
QByteArray echoV6(quint8 nextHeader = 58)
{
    QByteArray packet(40, '\0');
    packet[0] = char(0x60);
    packet[6] = char(nextHeader);
    packet[7] = char(63);
    packet.replace(8, 16, addressBytes("2001:db8:1::2"));
    packet.replace(24, 16, addressBytes("2001:db8::1"));
    QByteArray icmp(8, '\0');
    icmp[0] = char(128);
    putWord(icmp, 4, 0x0042);
    putWord(icmp, 6, 9);
    icmp += kPayload;
    packet += icmp;
    putWord(packet, 4, quint16(icmp.size()));
    // Offset 42 is the checksum field, two bytes past the 40-byte header. It is still zero while
    // the sum is taken, as it must be.
    putWord(packet, 42, icmpV6Checksum(packet));
    return packet;
}

} // namespace

TEST(IcmpEchoTest, TheChecksumIsTheOnesComplementSumOfRfc1071)
{
    // As 16-bit words, 0001 + f203 + f4f5 + f6f7 = 2ddf0. Adding the carry back gives ddf0 + 2 =
    // ddf2, and its complement is 220d.
    const QByteArray bytes = QByteArray::fromHex("0001f203f4f5f6f7");
    EXPECT_EQ(IcmpEcho::checksum(bytes.constData(), bytes.size()), 0x220d);
}

TEST(IcmpEchoTest, AnIpv4EchoRequestGetsItsReplyFromTheAddressItWasSentTo)
{
    const QByteArray request = echoV4();
    const auto reply = IcmpEcho::replyTo(request);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), request.size());
    EXPECT_EQ(reply->mid(12, 4), addressBytes("192.0.2.1"));
    EXPECT_EQ(reply->mid(16, 4), addressBytes("198.18.0.1"));
    // Summing a region that includes its own correct checksum yields zero, so this verifies the
    // reply's header without recomputing the field. The ICMP check below works the same way over
    // everything after byte 20.
    EXPECT_EQ(IcmpEcho::checksum(reply->constData(), 20), 0);
    EXPECT_EQ(quint8(reply->at(20)), 0); // echo reply
    EXPECT_EQ(IcmpEcho::checksum(reply->constData() + 20, reply->size() - 20), 0);
    EXPECT_EQ(wordAt(*reply, 24), 0x0042);
    EXPECT_EQ(wordAt(*reply, 26), 7);
    EXPECT_TRUE(reply->endsWith(kPayload));
}

TEST(IcmpEchoTest, AnIpv6EchoRequestGetsItsReplyFromTheAddressItWasSentTo)
{
    const QByteArray request = echoV6();
    const auto reply = IcmpEcho::replyTo(request);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), request.size());
    EXPECT_EQ(reply->mid(8, 16), addressBytes("2001:db8::1"));
    EXPECT_EQ(reply->mid(24, 16), addressBytes("2001:db8:1::2"));
    EXPECT_EQ(quint8(reply->at(40)), 129); // echo reply
    // The helper takes the addresses from the reply itself and includes the stored checksum, so
    // zero means the sum is correct.
    EXPECT_EQ(icmpV6Checksum(*reply), 0);
    EXPECT_EQ(wordAt(*reply, 44), 0x0042);
    EXPECT_EQ(wordAt(*reply, 46), 9);
    EXPECT_TRUE(reply->endsWith(kPayload));
}

// The packet is a function, so its bytes are built inside the running test instead of when the
// suite is registered. The name becomes the test's suffix, so it must be unique and limited to
// characters a test name allows.
struct NoReplyRow {
    const char *name;
    std::function<QByteArray()> packet;
};

class IcmpEchoNoReplyTest : public ::testing::TestWithParam<NoReplyRow> { };

TEST_P(IcmpEchoNoReplyTest, AnythingButAWellFormedEchoRequestIsLeftUnanswered)
{
    EXPECT_FALSE(IcmpEcho::replyTo(GetParam().packet()));
}

// Most rows start from a valid request and spoil one thing, so a missing check shows up under its
// own name. NotIp has version nibble 2, neither 4 nor 6, and TruncatedV4 keeps 24 of 48 bytes
// while its header still claims 48.
INSTANTIATE_TEST_SUITE_P(Packets, IcmpEchoNoReplyTest,
    ::testing::Values(NoReplyRow { "Empty", [] { return QByteArray(); } },
        NoReplyRow { "NotIp", [] { return QByteArray(60, char(0x20)); } },
        NoReplyRow { "EchoReplyV4", [] { return echoV4(0); } },
        NoReplyRow { "TcpV4",
            [] {
                QByteArray packet = echoV4();
                packet[9] = char(6);
                // The old checksum is cleared first because the sum covers its own field. With a
                // correct header sum, the protocol number is the sole reason to refuse.
                putWord(packet, 10, 0);
                putWord(packet, 10, IcmpEcho::checksum(packet.constData(), 20));
                return packet;
            } },
        NoReplyRow { "BadIcmpChecksumV4",
            [] {
                QByteArray packet = echoV4();
                // Flipping the last payload bit spoils only the ICMP sum; the IPv4 header sum
                // covers just the first 20 bytes.
                packet[packet.size() - 1] = char(packet.back() ^ 1);
                return packet;
            } },
        NoReplyRow { "FragmentV4",
            [] {
                QByteArray packet = echoV4();
                putWord(packet, 6, 0x2000); // more fragments
                // Resealing the header leaves the fragment bit as the only reason to stay silent.
                putWord(packet, 10, 0);
                putWord(packet, 10, IcmpEcho::checksum(packet.constData(), 20));
                return packet;
            } },
        NoReplyRow { "TruncatedV4", [] { return echoV4().left(24); } },
        NoReplyRow { "LengthBeyondThePacketV6",
            [] {
                QByteArray packet = echoV6();
                // The header now claims 400 bytes of payload where 28 follow, so trusting it would
                // read past the end.
                putWord(packet, 4, 400);
                return packet;
            } },
        NoReplyRow { "ExtensionHeaderV6", [] { return echoV6(0); } },
        NoReplyRow { "BadChecksumV6",
            [] {
                QByteArray packet = echoV6();
                // Byte 50 lies in the echo payload, which starts at 48, so the headers stay intact
                // and only the ICMPv6 sum is off.
                packet[50] = char(packet.at(50) ^ 1);
                return packet;
            } }),
    [](const auto &info) { return std::string(info.param.name); });

// Each row edits a fresh copy of the same base document and states whether the result should be
// accepted.
struct DocumentRow {
    const char *name;
    std::function<void(QJsonObject &)> change;
    bool accepted;
};

class CoreDocumentTest : public ::testing::TestWithParam<DocumentRow> { };

TEST_P(CoreDocumentTest, TheCoreRunsOnlyADocumentWithATunInboundAndACompleteVlessOutbound)
{
    QFile file(QStringLiteral(QUILLON_TEST_DATA_DIR "/xray-config-reality-server.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    GetParam().change(document);
    QString problem;
    // The edited object is serialised again because read takes bytes. Success returns the server's
    // address and port; refusal returns nothing and explains itself through problem.
    const auto server = CoreDocument::read(QJsonDocument(document).toJson(), &problem);
    EXPECT_EQ(server.has_value(), GetParam().accepted) << qPrintable(problem);
    if (server) {
        EXPECT_EQ(server->address, "203.0.113.7");
        EXPECT_EQ(server->port, 8443);
    } else {
        EXPECT_FALSE(problem.isEmpty());
        EXPECT_FALSE(problem.contains("5f1c7a2e")) << "the problem never quotes the user id";
    }
}

namespace {

// Qt's JSON accessors return copies, so changing the first server means unpacking every level and
// then storing each one back, innermost first. Skip one write-back and the edit is lost, leaving
// the document as it was. The first outbound must hold a vnext server for this to work.
void editServer(QJsonObject &document, const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray outbounds = document["outbounds"].toArray();
    QJsonObject outbound = outbounds[0].toObject();
    QJsonObject settings = outbound["settings"].toObject();
    QJsonArray vnext = settings["vnext"].toArray();
    QJsonObject server = vnext[0].toObject();
    edit(server);
    vnext[0] = server;
    settings["vnext"] = vnext;
    outbound["settings"] = settings;
    outbounds[0] = outbound;
    document["outbounds"] = outbounds;
}

} // namespace

// The unchanged document is the control: it shows that a refusal in the other rows comes from
// their single edit. Port 70000 is above 65535, the largest a 16-bit port can hold.
INSTANTIATE_TEST_SUITE_P(Documents, CoreDocumentTest,
    ::testing::Values(DocumentRow { "AsBuilt", [](QJsonObject &) {}, true },
        DocumentRow { "NoInbound", [](QJsonObject &d) { d["inbounds"] = QJsonArray(); }, false },
        DocumentRow { "NoUserId",
            [](QJsonObject &d) {
                editServer(d, [](QJsonObject &s) { s["users"] = QJsonArray(); });
            },
            false },
        DocumentRow { "PortOutOfRange",
            [](QJsonObject &d) { editServer(d, [](QJsonObject &s) { s["port"] = 70000; }); },
            false },
        DocumentRow { "NoAddress",
            [](QJsonObject &d) { editServer(d, [](QJsonObject &s) { s.remove("address"); }); },
            false }),
    [](const auto &info) { return std::string(info.param.name); });
