// The yardstick for the whole-process figures: the least a Qt Widgets program does to put a
// window on screen. It sets up its application as Quillon does and shows one empty top-level
// window of Quillon's size, then waits for the event loop to end.

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon empty window"));
    QApplication::setQuitOnLastWindowClosed(false);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.resize(430, 820);
    window.show();
    return QApplication::exec();
}
