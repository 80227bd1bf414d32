#include "ui/common/WindowPlace.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace morvenal::ui {

QPoint PlaceBeside(const QRect& main, const QSize& size, const QRect& screen)
{
    constexpr int kGap = 8;
    int x = main.right() + 1 + kGap;
    if (x + size.width() > screen.right() + 1)
        x = main.left() - kGap - size.width();
    if (x < screen.left())
        x = screen.right() + 1 - size.width();
    x = std::max(x, screen.left());
    const int y = std::max(screen.top(), std::min(main.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

namespace {

QScreen* ScreenOf(const QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

void PlaceBesideBeforeShown(QWidget* window, const QWidget* main, int narrowest)
{
    QScreen* screen = ScreenOf(main);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    // The frame the window manager will add: as much as main's has.
    const QSize frame = main && main->isVisible() ? main->frameGeometry().size() - main->size() : QSize(0, 0);
    QSize size = window->size().expandedTo(window->minimumSizeHint());
    size = size.boundedTo(area.size() - frame).expandedTo(window->minimumSize());
    const QRect beside = main ? main->frameGeometry() : QRect(area.topLeft(), QSize(0, 0));
    if (narrowest > 0 && main) {
        constexpr int kGap = 8;
        const int room = std::max(area.right() - beside.right(), beside.left() - area.left()) - kGap - frame.width();
        if (size.width() > room && room >= narrowest)
            size.setWidth(std::max(room, window->minimumSizeHint().width()));
    }
    window->resize(size);
    window->move(PlaceBeside(beside, size + frame, area));
}

void KeepWhollyOnScreen(QWidget* window)
{
    QScreen* screen = ScreenOf(window);
    if (!screen || !window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint to = frame.topLeft();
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
        if (area > most) {
            most = area;
            screen = candidate;
        }
    }
    const QSize size = wanted.size().boundedTo(screen.size()).expandedTo(QSize(1, 1));
    const int x = std::clamp(wanted.x(), screen.left(), screen.right() + 1 - size.width());
    const int y = std::clamp(wanted.y(), screen.top(), screen.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

QRect FitOnScreens(const QRect& wanted, const QWidget* framedLike)
{
    QList<QRect> areas;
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
    const QRect fitted = FitOnScreens(QRect(wanted.topLeft(), wanted.size() + edges), areas);
    return {fitted.topLeft(), fitted.size() - edges};
}

}  // namespace morvenal::ui
