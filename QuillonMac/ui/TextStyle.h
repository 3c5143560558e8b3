#pragma once

#include <QFont>

#include <optional>

// The named text styles of the screens, from the largest to the smallest. Headline and body share
// a size; headline is the emphasised one.
enum class TextStyle { title2, title3, headline, body, subheadline, footnote, caption };

namespace TextStyles {

// Pixel size of a style on the program's one font scale.
int pixelSize(TextStyle style);

// The application font at the style's size, in `weight` (or the style's own weight).
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

} // namespace TextStyles
