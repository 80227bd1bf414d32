#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace morvenal::ui {

enum class Side { Left, Right };

// Where a second window first goes, and how large it is there: on the given
// side of the main window, else on the other, else narrowed to the room on
// one side when that is narrowest wide at least (0: never), else as far
// towards the side as the screen allows.  Never off the screen where it fits
// on it.  Places and sizes are of frames.
QRect PlaceBeside(const QRect& main, const QSize& size, int narrowest, const QRect& screen, Side side);

// Places a window that has not been shown yet beside main, as above, by the
// size it will have once laid out and framed as main is: a window's size
// before its first layout can be far less than what its contents take.  A
// window larger than the screen is made to fit.
void PlaceBesideBeforeShown(QWidget* window, const QWidget* main, int narrowest, Side side);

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
