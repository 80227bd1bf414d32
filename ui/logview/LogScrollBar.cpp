#include "ui/logview/LogScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace morvenal::ui {

LogScrollBar::LogScrollBar(FrameClock& clock)
    : QScrollBar(Qt::Vertical),
      catchUp_(clock, FrameClock::Rate::Four, [this] {
          shown_ = CurrentLook();
          update();
      })
{
    // Fills its own background, so nothing beneath is repainted with it.
    setAutoFillBackground(true);
}

void LogScrollBar::Follow(int maximum, int pageStep, int value)
{
    // Three settings, one decision: the bar's look is taken once, after all
    // of them, not once for each.
    following_ = true;
    setPageStep(pageStep);
    setSingleStep(1);
    setRange(0, maximum);
    setValue(value);
    following_ = false;
    Changed(SliderValueChange, true);
}

void LogScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (!following_)
        Changed(change, false);
}

void LogScrollBar::Changed(SliderChange change, bool growing)
{
    const Look look = CurrentLook();
    if (look == shown_)
        return;
    if (growing && !isSliderDown()) {
        catchUp_.Once();
        return;
    }
    catchUp_.Stop();
    shown_ = look;
    QScrollBar::sliderChange(change);
}

LogScrollBar::Look LogScrollBar::CurrentLook() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

}  // namespace morvenal::ui
