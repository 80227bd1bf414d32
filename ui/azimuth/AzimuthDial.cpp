/*
 * Draws a code as a pointer on a round face, or the bare face when there is no code. The face is
 * kept in a pixmap and reused while its size in device pixels stays the same; painting copies it
 * and lays the pointer on top. SetCode decides how much of the widget has to be repainted.
 */
#include "ui/azimuth/AzimuthDial.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "reception/AzimuthHealth.h"

namespace morvenal::ui {

AzimuthDial::AzimuthDial(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);  // it paints its own background
    setMinimumSize(120, 120);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QLineF AzimuthDial::Pointer(std::int32_t code) const
{
    // The 8 taken off leaves 4 pixels between the circle and the nearer edges.
    const double radius = (std::min(width(), height()) - 8) / 2.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double a = reception::CodeDegrees(code) * std::numbers::pi / 180;
    // Sine for x and minus cosine for y put 0 at the top and turn clockwise, as y grows downwards:
    // 90 degrees points right.
    return {centre, QPointF(centre.x() + radius * 0.92 * std::sin(a), centre.y() - radius * 0.92 * std::cos(a))};
}

void AzimuthDial::SetCode(std::optional<std::int32_t> code)
{
    if (code == code_)
        return;
    // Only where the pointer was and is now: most of the face stays put.
    const auto around = [this](std::int32_t at) {
        // The line may run left or up, which gives a negative size until normalized; the 4 pixels
        // take in the thick pen and its round ends.
        const QLineF line = Pointer(at);
        return QRectF(line.p1(), line.p2()).normalized().adjusted(-4, -4, 4, 4).toAlignedRect();
    };
    if (code_ && code)
        update(around(*code_).united(around(*code)));
    else
        update();
    // Stored last, since the rectangle above still needs the old code.
    code_ = code;
}

const QPixmap& AzimuthDial::Face()
{
    const qreal ratio = devicePixelRatioF();
    if (face_.size() == size() * ratio && !face_.isNull())
        return face_;
    face_ = QPixmap(size() * ratio);
    // With the ratio set, the painter below works in the widget's own coordinates on a
    // high-density screen too.
    face_.setDevicePixelRatio(ratio);
    face_.fill(Qt::transparent);
    QPainter painter(&face_);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = (std::min(width(), height()) - 8) / 2.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawEllipse(centre, radius, radius);
    // A tick every 30 degrees, longer at the quarters; 0 at the top,
    // clockwise, as a bearing is read.
    for (int degrees = 0; degrees < 360; degrees += 30) {
        const double a = degrees * std::numbers::pi / 180;
        const double inner = radius * (degrees % 90 == 0 ? 0.80 : 0.88);
        painter.drawLine(QPointF(centre.x() + inner * std::sin(a), centre.y() - inner * std::cos(a)),
                         QPointF(centre.x() + radius * std::sin(a), centre.y() - radius * std::cos(a)));
    }
    return face_;
}

void AzimuthDial::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, Face());
    if (!code_)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(Pointer(*code_));
}

}  // namespace morvenal::ui
