#include "ui/Sheet.h"

#include "ui/Palette.h"
#include "ui/ScreenRoom.h"

#include <QVBoxLayout>

QDialog *presentSheet(
    QWidget *presenter, QWidget *content, const QString &title, std::optional<QSize> fixedSize)
{
    auto *sheet = new QDialog(presenter);
    // A sheet opened from the keyboard shows the focus of its controls from the start.
    if (presenter && presenter->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        sheet->setAttribute(Qt::WA_KeyboardFocusChange);
    }
    sheet->setWindowTitle(title);
    sheet->setAccessibleName(title);
    sheet->setWindowModality(Qt::WindowModal);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, Palette::brivaneNavy());
    sheet->setPalette(palette);
    sheet->setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setParent(sheet);
    layout->addWidget(content);

    if (fixedSize) {
        // Exactly the size asked for; on a screen with less height, the height there is (the
        // content scrolls).
        sheet->setFixedSize(
            fixedSize->width(), ScreenRoom::fitHeight(fixedSize->height(), presenter));
    } else {
        // As wide as the window it covers and as tall as its content wants, within the window.
        const QSize window = presenter ? presenter->window()->size() : QSize(430, 820);
        const int width = qMax(380, window.width());
        const int height = qBound(480, sheet->sizeHint().height(), qMax(480, window.height() - 60));
        sheet->resize(width, height);
    }
    QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
    return sheet;
}

QDialog *platformPopup(
    QWidget *presenter, QWidget *content, const QString &title, int width, int height)
{
    return presentSheet(presenter, content, title, QSize(width, height));
}
