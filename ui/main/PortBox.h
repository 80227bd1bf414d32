#pragma once

#include <QComboBox>

#include <functional>

namespace morvenal::ui {

// The port selector: an editable combo box whose list is made anew each time
// it drops down, so that an adapter plugged in after the start is there to
// pick.
class PortBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Runs before the list is shown.
    void SetBeforeDropDown(std::function<void()> before) { before_ = std::move(before); }
    void showPopup() override;

private:
    std::function<void()> before_;
};

}  // namespace morvenal::ui
