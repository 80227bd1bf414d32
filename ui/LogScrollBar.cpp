/*
 * Keeps a styled vertical scroll bar from repainting while its thumb and end states look the same,
 * and spaces out the repaints while a range is growing. Follow() raises following_ so that the
 * setters' sliderChange() calls are dropped, then passes a single change to Changed(), which
 * compares CurrentLook() with shown_ and either repaints or arms catchUp_.
 */
#include "LogScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace morvenal::ui {

LogScrollBar::LogScrollBar() : QScrollBar(Qt::Vertical)
{
    // Fills its own background, so nothing beneath is repainted with it.
    setAutoFillBackground(true);
    catchUp_.setSingleShot(true);
    QObject::connect(&catchUp_, &QTimer::timeout, this, [this] {
        shown_ = CurrentLook();
        sinceShown_.restart();
        update();
    });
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
    constexpr qint64 kCatchUpMs = 250;
    if (growing && !isSliderDown() && sinceShown_.isValid() && sinceShown_.elapsed() < kCatchUpMs) {
        // A timer already running is left alone, so steady growth can't keep pushing the repaint
        // back. With 100 ms gone since the last one, it is set for the remaining 150 ms.
        if (!catchUp_.isActive())
            catchUp_.start(static_cast<int>(kCatchUpMs - sinceShown_.elapsed()));
        return;
    }
    catchUp_.stop();
    shown_ = look;
    sinceShown_.restart();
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
