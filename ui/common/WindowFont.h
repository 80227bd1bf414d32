#pragma once

#include <QFont>

namespace morvenal::ui {

// The font every window of the program is set in, so that the tool windows
// read as parts of the main one.  Tahoma is rarely on Linux; its condensed
// stand-in keeps the readout's column titles inside their columns.
inline QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(11);
    return font;
}

}  // namespace morvenal::ui
