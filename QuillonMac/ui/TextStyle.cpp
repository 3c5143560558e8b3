/*
 * Maps each text style to a pixel size and builds fonts from the application's font, so the family
 * follows the application.
 */
#include "ui/TextStyle.h"

#include <QGuiApplication>

namespace TextStyles {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::title2:
        return 22;
    case TextStyle::title3:
        return 20;
    case TextStyle::headline:
    case TextStyle::body:
        return 17;
    case TextStyle::subheadline:
        return 15;
    case TextStyle::footnote:
        return 13;
    case TextStyle::caption:
        return 12;
    }
    // Reached only by a value that no case lists, which then gets the body size.
    return 17;
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize(style));
    // Used only when the caller gives no weight: a headline asked for as Bold is Bold.
    const QFont::Weight ownWeight = style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
    font.setWeight(weight.value_or(ownWeight));
    return font;
}

} // namespace TextStyles
