#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace morvenal::ui {

// Where a second window first goes: to the right of the main window, else
// to its left, else as far right as the screen allows; never off the screen
// where it fits on it.  Sizes and places are of frames.
QPoint PlaceBeside(const QRect& main, const QSize& size, const QRect& screen);

// Places a window that has not been shown yet beside main, by the size it
// will have once laid out and framed as main is: a window's size before its
// first layout can be far less than what its contents take.  A window
// larger than the screen is made to fit.  With narrowest, a window too wide
// for the room beside main is made as narrow as that room, when it is
// narrowest wide at least, rather than laid over main.
void PlaceBesideBeforeShown(QWidget* window, const QWidget* main, int narrowest = 0);

// Once shown and framed: moves the window back onto its screen where its
// frame reaches past an edge.
void KeepWhollyOnScreen(QWidget* window);

// A place remembered from another run, on the screens there are now: on the
// screen it overlaps most (the first when it overlaps none), no larger than
// that screen and wholly on it.
QRect FitOnScreens(const QRect& wanted, const QList<QRect>& screens);
// The same for a window's place (its frame's top left, as pos() gives it)
// and inner size, on the screens' available areas now, its frame taken to
// be as wide as framedLike's.
QRect FitOnScreens(const QRect& wanted, const QWidget* framedLike);

}  // namespace morvenal::ui
