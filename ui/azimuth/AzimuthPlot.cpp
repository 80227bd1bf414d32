/*
 * Plots the code against time as one column per bin of a trace, with the newest bin at the right
 * edge. Show stores what to draw and asks for a repaint; paintEvent gathers the lines for all bins
 * and draws them in one call. Bins without data leave gaps.
 */
#include "ui/azimuth/AzimuthPlot.h"

#include <QPainter>

#include <vector>

namespace morvenal::ui {

AzimuthPlot::AzimuthPlot(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);  // it fills every pixel itself
    setMinimumSize(200, 100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void AzimuthPlot::Show(const reception::AzimuthTrace* trace, reception::MonotonicTime until)
{
    trace_ = trace;
    until_ = until;
    update();
}

void AzimuthPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Half a pixel inwards puts the one-pixel frame on whole pixels and inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRect(area);
    // Lines at the quarter turns.
    for (int quarter = 1; quarter < 4; ++quarter) {
        const double y = area.bottom() - area.height() * quarter / 4;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    if (!trace_)
        return;

    const std::int64_t newest = trace_->BinIndex(until_);
    const int bins = reception::AzimuthTrace::kBins;
    const double binWidth = area.width() / bins;
    // Code 0 lies at the bottom and a whole turn at the top, so half a turn falls at mid-height.
    const auto y = [&](double code) { return area.bottom() - area.height() * code / reception::kCodesPerTurn; };
    std::vector<QLineF> lines;
    lines.reserve(static_cast<std::size_t>(bins) * 3);
    // A stretch that passes a whole turn is cut into pieces, and the fractions share out the x
    // range between them, so no line runs across the full height.
    const auto add = [&](std::int64_t from, std::int64_t to, double x0, double x1) {
        const reception::DialPieces cut = reception::CutAtWholeTurns(from, to);
        for (int i = 0; i < cut.count; ++i) {
            const reception::DialPiece& p = cut.pieces[static_cast<std::size_t>(i)];
            lines.emplace_back(x0 + (x1 - x0) * p.startFraction, y(p.from), x0 + (x1 - x0) * p.endFraction, y(p.to));
        }
    };
    const reception::AzimuthTrace::Bin* before = nullptr;
    for (int i = 0; i < bins; ++i) {
        // The last i gives newest itself, and i = 0 gives the bin bins - 1 before it.
        const std::int64_t index = newest - (bins - 1) + i;
        const reception::AzimuthTrace::Bin* bin = trace_->Find(index);
        const double x = area.left() + (i + 0.5) * binWidth;
        if (bin) {
            // From the bin before, when there was one: an empty bin is a gap
            // and stays one.
            if (before)
                add(before->last, bin->first, x - binWidth, x);
            if (bin->high > bin->low)
                add(bin->low, bin->high, x, x);
            else
                add(bin->low, bin->low, x - 0.5, x + 0.5);
        }
        before = bin;
    }
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

}  // namespace morvenal::ui
