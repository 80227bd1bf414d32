#pragma once

#include <QRect>
#include <QScrollBar>

#include "ui/common/FrameClock.h"

namespace morvenal::ui {

// A scroll bar that repaints only when it would look different, and, while
// the log grows, at most four times a second, at the frame clock's quarter
// second.  A log that grows by a few rows a frame moves the range every
// frame while the thumb creeps a pixel at a time, and each repaint of a
// styled scroll bar costs more than the rows.  What the user does to it
// shows at once.
class LogScrollBar : public QScrollBar {
public:
    explicit LogScrollBar(FrameClock& clock);

    // Range and value for a log that has grown.
    void Follow(int maximum, int pageStep, int value);

protected:
    void sliderChange(SliderChange change) override;

private:
    struct Look {
        QRect thumb;
        bool atTop = false;
        bool atBottom = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;
    // Shows the change now, at the next quarter second (growing), or not at
    // all (it looks the same).
    void Changed(SliderChange change, bool growing);

    Look shown_;
    bool following_ = false;
    FrameTick catchUp_;
};

}  // namespace morvenal::ui
