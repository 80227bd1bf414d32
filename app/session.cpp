#include "session.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>

namespace morvenal::session {

namespace {

std::atomic<bool> windowUp{false};

}  // namespace

void WindowUp()
{
    windowUp = true;
}

void QuitAsClosingDoes()
{
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (!windowUp)
                std::exit(0);
            // exit() ends every loop, an error box's included.
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

}  // namespace morvenal::session
