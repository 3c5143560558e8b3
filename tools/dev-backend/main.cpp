#include "DevBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

// The dev backend: prints the port it listens on (one line, alone) and serves until stopped.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-dev-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A local backend for Quillon on 127.0.0.1: callable functions, installations and remote "
        "configuration from a JSON data file, with faults for tests."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1; 0 picks a free one."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
        QStringLiteral("The JSON data file; the built-in demo data when left out."),
        QStringLiteral("file"));
    const QCommandLineOption configOption(QStringLiteral("write-config"),
        QStringLiteral("Writes a backend-config.json pointing at this backend to the file."),
        QStringLiteral("file"));
    parser.addOptions({ portOption, dataOption, configOption });
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "dev-backend: --port must be a number within 0-65535\n");
        return 2;
    }

    QByteArray data = DevBackend::demoData();
    if (parser.isSet(dataOption)) {
        QFile file(parser.value(dataOption));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "dev-backend: cannot read %s: %s\n", qPrintable(file.fileName()),
                qPrintable(file.errorString()));
            return 2;
        }
        data = file.readAll();
    }

    DevBackend backend;
    QString error;
    if (!backend.loadData(data, &error)) {
        std::fprintf(stderr, "dev-backend: unusable data: %s\n", qPrintable(error));
        return 2;
    }
    const quint16 chosen = backend.listen(quint16(port));
    if (chosen == 0) {
        std::fprintf(stderr, "dev-backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }

    if (parser.isSet(configOption)) {
        QSaveFile file(parser.value(configOption));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QJsonDocument(backend.backendConfig()).toJson()) < 0 || !file.commit()) {
            std::fprintf(stderr, "dev-backend: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }

    std::printf("%u\n", unsigned(chosen));
    std::fflush(stdout);
    std::fprintf(stderr, "dev-backend: listening on http://127.0.0.1:%u\n", unsigned(chosen));
    return QCoreApplication::exec();
}
