#include <QApplication>
#include <QMainWindow>

#include "BuildSettings.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setDesktopFileName(QLatin1String(BuildSettings::applicationId));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillon"));
    window.resize(430, 820);
    window.show();
    return QApplication::exec();
}
