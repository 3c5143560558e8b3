/*
 * Lays out a spinner with a status line under it, centred in the window. The same text serves as
 * the visible line and the accessible name, so the two cannot differ.
 */
#include "ui/StartupLoadingView.h"

#include "ui/ActivitySpinner.h"
#include "ui/Palette.h"
#include "ui/StyledLabel.h"

#include <QVBoxLayout>

namespace {
// The platform's standard inset around a group.
constexpr int standardInset = 16;
// The spinner's own size, shown 1.2 times as large.
constexpr int spinnerSide = 32;
} // namespace

QString StartupLoadingView::statusText()
{
    return QStringLiteral("Loading configuration…");
}

StartupLoadingView::StartupLoadingView(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(statusText());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(standardInset, standardInset, standardInset, standardInset);
    column->setSpacing(18);
    // This stretch and the equal one at the end share the spare height and keep the group in the
    // middle.
    column->addStretch(1);
    // 32 * 1.2 is 38.4, which rounds to 38 px.
    const int scaledSide = qRound(spinnerSide * 1.2);
    column->addWidget(new ActivitySpinner(scaledSide, Palette::white(), this), 0, Qt::AlignHCenter);
    auto *status
        = new StyledLabel(statusText(), TextStyle::headline, std::nullopt, Palette::white(), this);
    status->setAlignment(Qt::AlignCenter);
    column->addWidget(status, 0, Qt::AlignHCenter);
    column->addStretch(1);
}
