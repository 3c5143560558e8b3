#pragma once

#include <QDialog>

#include <optional>

// Presents `content` as a window-modal sheet over the presenter's window. The sheet owns the
// content; it is deleted once closed, and `finished` tells the presenter that it is gone (closing
// by the window manager or Escape included). With a size, the content is framed at exactly that
// size (its height bounded by the room on the screen); without one, the sheet takes the content's
// own size and can be resized.
QDialog *presentSheet(QWidget *presenter, QWidget *content, const QString &title,
    std::optional<QSize> fixedSize = std::nullopt);

// The popup used for settings: a sheet of exactly `width` x `height`.
QDialog *platformPopup(
    QWidget *presenter, QWidget *content, const QString &title, int width, int height);
