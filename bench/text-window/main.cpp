// The second yardstick for the whole-process figures: the empty window of bench/empty-window that
// also draws the dashboard's texts in the program's fonts and sizes (the application font, as
// Quillon's text styles take it), so that setting up fontconfig, loading the fonts and shaping
// text, which any window with text pays, is part of its time. It draws them itself, in one
// paint, with no widget per text.

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

struct Text {
    const char *text;
    int pixelSize;
    QFont::Weight weight;
    QColor color;
    int top;
};

class TextWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        const QColor navy = QColor::fromRgbF(0.082f, 0.11f, 0.337f);
        QPainter painter(this);
        painter.fillRect(rect(), navy);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor::fromRgbF(0.95f, 0.96f, 1.0f));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(24, 300, width() - 48, 96), 20, 20);
        // The dashboard's texts: the server card's caption, name and note, and the status line.
        const Text texts[] = {
            { "SERVER", 12, QFont::DemiBold, navy, 316 },
            { "Singapore", 17, QFont::DemiBold, navy, 334 },
            { "All traffics", 15, QFont::Normal, navy, 358 },
            { "Disconnected", 20, QFont::DemiBold, Qt::white, 620 },
        };
        for (const Text &text : texts) {
            QFont font = QApplication::font();
            font.setPixelSize(text.pixelSize);
            font.setWeight(text.weight);
            painter.setFont(font);
            painter.setPen(text.color);
            const int left = text.color == Qt::white ? 0 : 40;
            const int flags = text.color == Qt::white ? Qt::AlignHCenter : Qt::AlignLeft;
            painter.drawText(QRect(left, text.top, width() - 2 * left, 30), flags,
                QString::fromLatin1(text.text));
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon text window"));
    QApplication::setQuitOnLastWindowClosed(false);

    TextWindow window;
    window.setWindowTitle(QStringLiteral("Text window"));
    window.resize(430, 820);
    window.show();
    return QApplication::exec();
}
