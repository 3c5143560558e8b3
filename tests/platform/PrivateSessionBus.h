#pragma once

#include "StoreTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#undef signals
#include <gio/gio.h>

namespace storetest {

// A session bus of the test's own (a dbus-daemon of its own) with one connection of the test's
// on it, on which the test plays a service: what runs with environment() talks to nothing else.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    ~PrivateSessionBus()
    {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
    }

    // Starts the bus, connects to it and takes `name` there (use with ASSERT_NO_FATAL_FAILURE).
    void start(const char *name)
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
        m_address = m_daemon.readLine().trimmed();
        ASSERT_FALSE(m_address.isEmpty());

        GError *error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(m_address.constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(m_connection, nullptr) << (error ? error->message : "");
        GVariant *reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 0U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        ASSERT_NE(reply, nullptr) << (error ? error->message : "");
        g_variant_unref(reply);
    }

    GDBusConnection *connection() const { return m_connection; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        return env;
    }

private:
    QProcess m_daemon;
    QByteArray m_address;
    GDBusConnection *m_connection = nullptr;
};

// A test with user folders of its own and a private session bus on which it holds the Secret
// Service's name, to play that service for what it runs with bus().environment(). A derived
// SetUp calls this one first and returns when it skipped or failed.
class PrivateSecretServiceTest : public IsolatedUserDirs {
protected:
    void SetUp() override
    {
        IsolatedUserDirs::SetUp();
        if (!PrivateSessionBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_NO_FATAL_FAILURE(m_bus.start("org.freedesktop.secrets"));
    }

    bool setUpStopped() const { return IsSkipped() || HasFatalFailure(); }
    PrivateSessionBus &bus() { return m_bus; }

private:
    PrivateSessionBus m_bus;
};

} // namespace storetest
