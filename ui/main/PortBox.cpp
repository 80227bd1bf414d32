/*
 * The callback runs first, so the popup shows its changes.
 */
#include "ui/main/PortBox.h"

namespace morvenal::ui {

void PortBox::showPopup()
{
    if (before_)
        before_();
    QComboBox::showPopup();
}

}  // namespace morvenal::ui
