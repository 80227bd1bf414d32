/*
 * Draws a row of lamps, one for each bit of the azimuth code, from pixmaps made ahead for the
 * current size. Show stores the new state and asks for a repaint of the lamps whose look differs;
 * paintEvent has Prepare bring the pixmaps up to date, then copies them into place. Both use Look
 * and LampRect, so the area marked for repaint is the one the lamp is drawn in.
 */
#include "ui/azimuth/BitLamps.h"

#include <QPainter>

#include <algorithm>

#include "reception/Codegram.h"

namespace morvenal::ui {

BitLamps::BitLamps(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);  // it paints its own background
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize BitLamps::sizeHint() const
{
    return {reception::CodegramDecoder::kAzimuthBitCount * 22, 32};
}

// Stuck outranks changed, so a bit in both masks is ringed red. The result indexes the six
// sprites: lit and changed gives 1 * 2 + 1 = 3, lit and stuck gives the last, 5.
std::size_t BitLamps::Look(int bit) const
{
    const bool on = known_ && ((code_ >> bit) & 1);
    const std::size_t ring = ((stuck_ >> bit) & 1) ? 2 : ((changed_ >> bit) & 1) ? 1 : 0;
    return ring * 2 + (on ? 1 : 0);
}

QRectF BitLamps::LampRect(int bit) const
{
    const int count = reception::CodegramDecoder::kAzimuthBitCount;
    const double cell = static_cast<double>(width()) / count;
    const double lamp = std::min(cell - 6, 14.0);
    const int i = count - 1 - bit;  // the highest bit at the left
    // Two wider than the lamp on each side, to hold its ring. At the hinted width a cell is 22 and
    // a lamp 14, so the leftmost starts at (22 - 14) / 2 - 2 = 2.
    return {i * cell + (cell - lamp) / 2 - 2, 0, lamp + 4, lamp + 4};
}

void BitLamps::Show(std::optional<std::int32_t> code, std::uint16_t changed, std::uint16_t stuck)
{
    // Taken before the fields change, as Look reads them.
    std::array<std::size_t, reception::CodegramDecoder::kAzimuthBitCount> before{};
    for (int bit = 0; bit < reception::CodegramDecoder::kAzimuthBitCount; ++bit)
        before[static_cast<std::size_t>(bit)] = Look(bit);
    // Without a code every lamp is unlit, while the rings still follow the masks.
    known_ = code.has_value();
    code_ = code.value_or(0);
    changed_ = changed;
    stuck_ = stuck;
    // Only the lamps that look different now.
    for (int bit = 0; bit < reception::CodegramDecoder::kAzimuthBitCount; ++bit)
        if (Look(bit) != before[static_cast<std::size_t>(bit)])
            update(LampRect(bit).toAlignedRect());
}

void BitLamps::Prepare()
{
    const qreal ratio = devicePixelRatioF();
    // Compared in device pixels, so a change of the screen's scale remakes the pixmaps too.
    if (numbers_.size() == size() * ratio && !numbers_.isNull())
        return;
    const int count = reception::CodegramDecoder::kAzimuthBitCount;
    const double cell = static_cast<double>(width()) / count;
    const int lamp = static_cast<int>(std::min(cell - 6, 14.0));
    numbers_ = QPixmap(size() * ratio);
    numbers_.setDevicePixelRatio(ratio);
    numbers_.fill(Qt::transparent);
    {
        QPainter painter(&numbers_);
        painter.setPen(palette().color(QPalette::WindowText));
        for (int i = 0; i < count; ++i)
            painter.drawText(QRectF(i * cell, lamp + 3, cell, height() - lamp - 3), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(count - 1 - i));
    }
    const QColor rings[3] = {palette().color(QPalette::Mid), QColor(0x20, 0x90, 0x30), QColor(0xC0, 0x20, 0x20)};
    for (std::size_t look = 0; look < lamps_.size(); ++look) {
        QPixmap& sprite = lamps_[look];
        sprite = QPixmap(QSize(lamp + 4, lamp + 4) * ratio);
        sprite.setDevicePixelRatio(ratio);
        sprite.fill(Qt::transparent);
        QPainter painter(&sprite);
        painter.setRenderHint(QPainter::Antialiasing);
        // Takes Look's index apart again: the half is the ring, the remainder the fill.
        painter.setPen(QPen(rings[look / 2], 2));
        painter.setBrush(look % 2 ? palette().color(QPalette::Active, QPalette::Highlight)
                                  : palette().color(QPalette::Base));
        painter.drawEllipse(QRectF(2, 2, lamp, lamp));
    }
}

void BitLamps::paintEvent(QPaintEvent*)
{
    Prepare();
    QPainter painter(this);
    painter.drawPixmap(0, 0, numbers_);
    for (int bit = 0; bit < reception::CodegramDecoder::kAzimuthBitCount; ++bit)
        painter.drawPixmap(LampRect(bit).topLeft(), lamps_[Look(bit)]);
}

}  // namespace morvenal::ui
