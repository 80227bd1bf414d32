/*
 * Works out where a secondary window goes and how large it may be, first as plain rectangle
 * arithmetic, then applied to real widgets. PlaceBesideBeforeShown measures an unshown window,
 * adds the frame it expects and lets PlaceBeside choose the spot; KeepWhollyOnScreen corrects the
 * result once the real frame is known. The two FitOnScreens do the same for a remembered place,
 * the widget one gathering screen areas and frame widths for the other. Sizes are converted
 * between framed and inner at the edges of these functions, because resize() takes the inner size
 * while move() takes the frame's corner.
 */
#include "ui/common/WindowPlace.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace morvenal::ui {

QRect PlaceBeside(const QRect& main, const QSize& size, int narrowest, const QRect& screen, Side side)
{
    constexpr int kGap = 8;
    const int height = std::min(size.height(), screen.height());
    // The outer max wins, so the top edge stays on the screen. With main's top at 900, a height of
    // 520 and a screen bottom of 1079, y becomes 1080 - 520 = 560.
    const int y = std::max(screen.top(), std::min(main.top(), screen.bottom() + 1 - height));
    // QRect's right() is the last pixel inside, hence the + 1 in at() but not here. On a screen 0
    // to 1919 with main at 100 to 899, the right has 1919 - 899 - 8 = 1012 pixels, starting at x =
    // 908.
    const auto room = [&](Side on) {
        return on == Side::Right ? screen.right() - main.right() - kGap : main.left() - screen.left() - kGap;
    };
    const auto at = [&](Side on, int width) {
        const int x = on == Side::Right ? main.right() + 1 + kGap : main.left() - kGap - width;
        return QRect(x, y, width, height);
    };
    const Side other = side == Side::Right ? Side::Left : Side::Right;
    // Full width on the other side is preferred to a narrowed window on the wanted side, so both
    // sides are tried here before any narrowing.
    for (const Side on : {side, other})
        if (size.width() <= room(on))
            return at(on, size.width());
    if (narrowest > 0)
        for (const Side on : {side, other})
            if (narrowest <= room(on))
                return at(on, room(on));
    // No room beside main: over it, as far to the side as the screen allows.
    const int width = std::min(size.width(), screen.width());
    const int x = side == Side::Right ? screen.right() + 1 - width : screen.left();
    return {x, y, width, height};
}

namespace {

QScreen* ScreenOf(const QWidget* widget)
{
    // The result can still be null when there is no screen at all, so callers check it.
    QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

void PlaceBesideBeforeShown(QWidget* window, const QWidget* main, int narrowest, Side side)
{
    QScreen* screen = ScreenOf(main);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Style and layout must be settled before the size hints are read below, or they would
    // describe a window not yet laid out.
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    // The frame the window manager will add: as much as main's has.
    const QSize frame = main && main->isVisible() ? main->frameGeometry().size() - main->size() : QSize(0, 0);
    const QSize size = window->size().expandedTo(window->minimumSizeHint()).expandedTo(window->minimumSize());
    // Without main, an empty rectangle at the area's corner stands in for it: its right() is left
    // - 1, so the right side starts 8 pixels in from the edge.
    const QRect beside = main ? main->frameGeometry() : QRect(area.topLeft(), QSize(0, 0));
    // As narrow as the window lets itself be made: its least size where it
    // sets one, else what its layout needs.
    const int least = std::max(narrowest,
                               window->minimumWidth() > 0 ? window->minimumWidth() : window->minimumSizeHint().width());
    const QRect place = PlaceBeside(beside, size + frame, least + frame.width(), area, side);
    window->resize((place.size() - frame).expandedTo(window->minimumSize()));
    window->move(place.topLeft());
}

void KeepWhollyOnScreen(QWidget* window)
{
    QScreen* screen = ScreenOf(window);
    if (!screen || !window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint to = frame.topLeft();
    // For a frame wider than the screen the left edge wins, and the excess runs off to the right;
    // the next line does likewise with the top.
    to.setX(std::max(area.left(), std::min(to.x(), area.right() + 1 - frame.width())));
    to.setY(std::max(area.top(), std::min(to.y(), area.bottom() + 1 - frame.height())));
    if (to != frame.topLeft())
        window->move(to);
}

QRect FitOnScreens(const QRect& wanted, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return wanted;
    QRect screen = screens.front();
    qint64 most = 0;
    for (const QRect& candidate : screens) {
        const QRect common = candidate.intersected(wanted);
        const qint64 area = common.isEmpty() ? 0 : qint64{common.width()} * common.height();
        // Strictly greater, so a tie keeps the earlier screen and no overlap keeps the first.
        if (area > most) {
            most = area;
            screen = candidate;
        }
    }
    // Bounding the size by the screen first keeps each clamp's lower limit from passing its upper
    // one, which std::clamp requires.
    const QSize size = wanted.size().boundedTo(screen.size()).expandedTo(QSize(1, 1));
    const int x = std::clamp(wanted.x(), screen.left(), screen.right() + 1 - size.width());
    const int y = std::clamp(wanted.y(), screen.top(), screen.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

QRect FitOnScreens(const QRect& wanted, const QWidget* framedLike)
{
    QList<QRect> areas;
    // The primary screen goes first because the other overload falls back on the front of the
    // list.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas.push_back(screen->availableGeometry());
    // The frame as the other window has it, once it is shown; none before.
    QMargins frame;
    if (framedLike && framedLike->isVisible()) {
        const QRect outer = framedLike->frameGeometry();
        const QRect inner = framedLike->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    const QSize edges(frame.left() + frame.right(), frame.top() + frame.bottom());
    // Only the size grows by the frame, as the position is already the frame's corner. With edges
    // of 16 by 39, an inner 720 by 520 is fitted as 736 by 559, and the edges come off again
    // below.
    const QRect fitted = FitOnScreens(QRect(wanted.topLeft(), wanted.size() + edges), areas);
    return {fitted.topLeft(), fitted.size() - edges};
}

}  // namespace morvenal::ui
