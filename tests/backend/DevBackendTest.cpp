/*
 * Drives a development backend over real loopback connections and checks what a client sees.
 * Within the fixture two paths lead into the same LoopbackBackend: admin() sends raw HTTP requests
 * that change its behaviour, and call() goes through HttpCallableFunctions to observe the effect.
 * Both wait for the answer before returning, so each step meets the state left by the one before
 * it, and the order of steps in a test matters. The last test feeds a bare DevBackend its data
 * directly instead.
 */
#include "DevBackend.h"

#include "backend/LoopbackBackend.h"
#include "fakes/FakeClock.h"
#include "platform/linux/HttpCallableFunctions.h"
#include "support/RunTask.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// Tells whether something accepts TCP connections on a loopback port. connectToHost leaves
// UnconnectedState before the wait starts, so meeting that state again means the attempt has
// failed, and a refused port ends the wait without running into its limit.
bool connects(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = test::spinUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState
            || socket.state() == QAbstractSocket::UnconnectedState;
    });
    // The wait also ends on refusal, so its success alone does not prove a connection.
    return ok && socket.state() == QAbstractSocket::ConnectedState;
}

class DevBackendTest : public ::testing::Test {
protected:
    // The admin endpoint, asked the way a test script asks it.
    int admin(const QByteArray &verb, const QString &path, const QByteArray &body = QByteArray())
    {
        // A path that starts with a slash replaces the path of the origin and keeps its host and
        // port.
        QNetworkRequest request(loopback.backend.origin().resolved(QUrl(path)));
        request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
        EXPECT_TRUE(test::spinUntil([reply] { return reply->isFinished(); }));
        // Without an HTTP answer the attribute is missing and converts to 0, which matches none of
        // the statuses the tests compare with.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    CallableCompletion call(const QString &name)
    {
        return test::runTask(functions.functions(QStringLiteral("asia-southeast1"))
                                 ->httpsCallable(name)
                                 ->call(QJsonObject { { "deviceId", "abc" } }))
            .value_or(CallableCompletion {});
    }

    // Members are built in this order and destroyed in reverse. functions is initialised from
    // loopback.app and clock, so it has to stay below both.
    LoopbackBackend loopback;
    QNetworkAccessManager network;
    FakeClock clock;
    HttpCallableFunctions functions { loopback.app, clock };
};

TEST_F(DevBackendTest, FaultsSetThroughTheAdminEndpointApplyAsOftenAsAsked)
{
    // With times set to 1 the first call fails and the second succeeds. The client reports the
    // errorStatus, not the HTTP status: UNAVAILABLE arrives as code 14, not 503.
    ASSERT_EQ(admin("POST", "/admin/faults",
                  R"({"function":"getVpnServers","httpStatus":503,"errorStatus":"UNAVAILABLE",)"
                  R"("message":"The service is unavailable.","times":1})"),
        200);
    const CallableCompletion failed = call(QStringLiteral("getVpnServers"));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, 14);
    EXPECT_EQ(failed.error->localizedDescription, QStringLiteral("The service is unavailable."));
    EXPECT_FALSE(call(QStringLiteral("getVpnServers")).error);

    // Without times the fault outlives repeated calls and holds until the DELETE. The body is
    // valid JSON but an array, which the client reports as an error.
    ASSERT_EQ(
        admin("POST", "/admin/faults", R"({"function":"getDeviceActivation","rawBody":"[]"})"),
        200);
    EXPECT_TRUE(call(QStringLiteral("getDeviceActivation")).error);
    EXPECT_TRUE(call(QStringLiteral("getDeviceActivation")).error);
    ASSERT_EQ(admin("DELETE", "/admin/faults"), 200);
    EXPECT_FALSE(call(QStringLiteral("getDeviceActivation")).error);

    EXPECT_EQ(admin("POST", "/admin/faults", R"({"nothing":1})"), 400);
    EXPECT_EQ(admin("GET", "/admin/requests"), 200);
}

TEST_F(DevBackendTest, UnknownFunctionsAndProjectsAreNotFound)
{
    const CallableCompletion unknown = call(QStringLiteral("deleteEverything"));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->code, 5);

    // Only the project differs from the working configuration. getVpnServers is a function the
    // backend knows, so code 5 can come only from the project here.
    BackendConfig config = loopback.config();
    config.projectId = QStringLiteral("someone-else");
    loopback.app.configureWith(config);
    const CallableCompletion elsewhere = call(QStringLiteral("getVpnServers"));
    ASSERT_TRUE(elsewhere.error);
    EXPECT_EQ(elsewhere.error->code, 5);
}

TEST_F(DevBackendTest, DemoServersListenUntilDroppedAndAgainWhenRestored)
{
    const quint16 port = loopback.backend.serverPort(QStringLiteral("jp-1"));
    ASSERT_NE(port, 0);
    // This connection stays open across the drop, to show that dropping a server also ends
    // established connections and does not merely refuse new ones.
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(test::spinUntil([&] { return held.state() == QAbstractSocket::ConnectedState; }));

    ASSERT_EQ(admin("POST", "/admin/faults", R"({"dropServer":"jp-1"})"), 200);
    EXPECT_TRUE(test::spinUntil([&] { return held.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(connects(port));
    EXPECT_TRUE(connects(loopback.backend.serverPort(QStringLiteral("sg-1")))); // the others stay

    ASSERT_EQ(admin("POST", "/admin/faults", R"({"restoreServer":"jp-1"})"), 200);
    // The restored server returns on its former port, so an address handed out earlier works
    // again.
    EXPECT_EQ(loopback.backend.serverPort(QStringLiteral("jp-1")), port);
    EXPECT_TRUE(connects(port));

    EXPECT_EQ(admin("POST", "/admin/faults", R"({"dropServer":"nowhere"})"), 400);
}

TEST(DevBackendData, ServersAwayFromLoopbackGetNoListener)
{
    DevBackend backend;
    QString error;
    // Port 0 leaves the choice to the system at listen time. After listen, serverPort gives the
    // real port for a server that has a listener and 0 for one that has none.
    ASSERT_TRUE(backend.loadData(R"({"projectId":"p","apiKey":"k","appId":"a","servers":[
        {"id":"far","address":"203.0.113.7","port":0},
        {"id":"near","address":"127.0.0.1","port":0}]})",
        &error))
        << qPrintable(error);
    ASSERT_NE(backend.listen(0), 0);
    EXPECT_EQ(backend.serverPort(QStringLiteral("far")), 0);
    EXPECT_NE(backend.serverPort(QStringLiteral("near")), 0);
    EXPECT_EQ(backend.origin().host(), QStringLiteral("127.0.0.1"));

    // An entry with nothing but an id is refused, and so is a document whose top level is not an
    // object.
    EXPECT_FALSE(backend.loadData(
        R"({"projectId":"p","apiKey":"k","appId":"a","servers":[{"id":"x"}]})", &error));
    EXPECT_FALSE(backend.loadData("[]", &error));
}

} // namespace
