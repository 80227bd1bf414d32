#pragma once

// Runs the event loop until done() holds or the ceiling passes: tests under
// Wine wait for the state they check, never for a fixed time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

template <typename Done>
bool RunUntil(Done&& done, int ceilingMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ceilingMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
