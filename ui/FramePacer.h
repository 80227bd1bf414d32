#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace morvenal::ui {

// Runs an action at most once a frame: one repaint every other frame of a
// 60 Hz screen is smooth enough for a log, and half the cost of every frame.
// Asked after a quiet spell, it runs as soon as the event loop is free, so
// everything a batch of deliveries changed is drawn in one go and in the
// same wake-up; asked again within the frame, it runs when the frame ends.
// It paces the main window's frame (TForm1::Frame), the one clock of
// reception and drawing: the port hands deliveries over in it, and the log
// and the readout are drawn in it.
class FramePacer {
public:
    static constexpr int kFrameMs = 33;

    FramePacer(QObject* context, std::function<void()> action)
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, context, std::move(action));
    }

    void Request()
    {
        if (timer_.isActive())
            return;
        const qint64 since = last_.isValid() ? last_.elapsed() : kFrameMs;
        timer_.start(since >= kFrameMs ? 0 : static_cast<int>(kFrameMs - since));
    }
    // The action calls this when it runs, asked or not: it counts as the
    // frame's run.
    void Done()
    {
        timer_.stop();
        last_.start();
    }
    bool Pending() const { return timer_.isActive(); }

private:
    QTimer timer_;
    QElapsedTimer last_;
};

}  // namespace morvenal::ui
