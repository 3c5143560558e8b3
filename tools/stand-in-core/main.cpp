// The stand-in core: the Xray core's command line and behaviour towards the tunnel provider, for
// tests and the demo. See README.md.

#include "CoreDocument.h"
#include "StandInCore.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxDocumentBytes = qsizetype(1024) * 1024;

int signalPipe[2] = { -1, -1 };

void onSignal(int /*signal*/)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

int usage()
{
    std::fprintf(stderr,
        "usage: stand-in-core run -config stdin:\n"
        "Reads an Xray document on standard input, holds a TCP connection to its VLESS server\n"
        "and answers ICMP echo requests on the TUN device named by XRAY_TUN_FD. It carries no\n"
        "other traffic.\n");
    return 64;
}

// The whole of standard input, or nothing when it is too long to be a document.
std::optional<QByteArray> readDocument()
{
    QByteArray document;
    char buffer[16384];
    for (;;) {
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            return document;
        }
        document.append(buffer, size);
        if (document.size() > kMaxDocumentBytes) {
            return std::nullopt;
        }
    }
}

// The device descriptor handed over in XRAY_TUN_FD, -1 when there is none.
int deviceFromEnvironment(bool *invalid)
{
    const char *value = std::getenv("XRAY_TUN_FD");
    *invalid = false;
    if (!value || !*value) {
        return -1;
    }
    bool ok = false;
    const int fd = QByteArray(value).toInt(&ok);
    if (!ok || fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        *invalid = true;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Whether the handed-over descriptor is a TUN device without packet information whose name is
// the one the tun inbound asks for (when it asks for one), as the Xray core checks it; the
// problem otherwise.
QString deviceProblem(int fd, const QString &expectedName)
{
    ifreq request {};
    if (::ioctl(fd, TUNGETIFF, &request) != 0) {
        return QStringLiteral("XRAY_TUN_FD is no TUN device");
    }
    if ((request.ifr_flags & (IFF_TUN | IFF_NO_PI)) != (IFF_TUN | IFF_NO_PI)) {
        return QStringLiteral("the TUN device must be IFF_TUN with IFF_NO_PI");
    }
    const QString actualName = QString::fromLocal8Bit(request.ifr_name);
    if (!expectedName.isEmpty() && actualName != expectedName) {
        return QStringLiteral("TUN device name %1 does not match configured name %2")
            .arg(actualName, expectedName);
    }
    return {};
}

// Ends the start as the core does when its configuration does not load.
int refuse(const QString &problem)
{
    std::fprintf(stdout, "Failed to start: %s\n", qPrintable(problem));
    std::fflush(stdout);
    return StandInCore::documentRefused;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args != QStringList { "run", "-config", "stdin:" }
        && args != QStringList { "run", "-config=stdin:" }) {
        return usage();
    }
    coreLog("Info",
        QStringLiteral("stand-in core: it checks the document, holds a connection to "
                       "the server and answers ICMP echo; it carries no other traffic"));

    // The document is never written anywhere, whatever is wrong with it.
    const std::optional<QByteArray> document = readDocument();
    QString problem = QStringLiteral("the document is too long");
    const std::optional<CoreDocument::Server> server
        = document ? CoreDocument::read(*document, &problem) : std::nullopt;
    if (!server) {
        return refuse(problem);
    }
    bool invalidDevice = false;
    const int deviceFd = deviceFromEnvironment(&invalidDevice);
    if (invalidDevice) {
        return refuse(QStringLiteral("XRAY_TUN_FD names no open descriptor"));
    }
    if (deviceFd >= 0) {
        const QString deviceIssue = deviceProblem(deviceFd, CoreDocument::tunName(*document));
        if (!deviceIssue.isEmpty()) {
            return refuse(deviceIssue);
        }
    }

    StandInCore core(*server, deviceFd, StandInCore::Options {});
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            coreLog("Warning", QStringLiteral("stand-in core: stopping"));
            QCoreApplication::exit(StandInCore::stopped);
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    std::signal(SIGPIPE, SIG_IGN);
    QObject::connect(&core, &StandInCore::finished, &app, &QCoreApplication::exit);
    core.run();
    return QCoreApplication::exec();
}
