/*
 * Shows the azimuth code and the line's health in a small tool window. Received feeds the code
 * into the traces and asks the pacer for a frame. Refresh reads the health and hands each child
 * its new value, and a timer calls it as well when nothing arrives. The dial and the lamps
 * remember what they last showed, repaint only what differs and draw their still parts from cached
 * pixmaps, while the plot is drawn anew each time. Pausing points the plot at frozen copies of the
 * traces, and the figures stay live.
 */
#include "AzimuthWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>
#include <vector>

#include "reception/HexFormat.h"
#include "Unit1.h"

namespace morvenal::ui {

namespace {

using reception::kCodesPerTurn;

const QString kNothing = QStringLiteral("—");

// A part that paints its own background spares the window repainting what
// lies under it each time it changes.
void Opaque(QWidget* widget)
{
    widget->setAutoFillBackground(true);
}

// A figure changes at every refresh; at a fixed size its new text repaints the
// label alone instead of laying out the whole window again.
void KeepSize(QLabel* label, const QString& widest)
{
    // The size is measured once with the font the label has now, so the font must be set before
    // this call. The few extra pixels keep the text off the edges.
    const QFontMetrics metrics(label->font());
    label->setFixedSize(metrics.horizontalAdvance(widest) + 4, metrics.height() + 2);
    Opaque(label);
}

QString Number(std::uint64_t n)
{
    return QString::number(n);
}

// Rounded to whole milliseconds: 1 250 400 000 ns reads "1250 мс".
QString Milliseconds(std::chrono::nanoseconds time)
{
    return QStringLiteral("%1 мс").arg(std::chrono::duration<double, std::milli>(time).count(), 0, 'f', 0);
}

// One trace for each span, all fed at once, so that choosing another span shows its past
// immediately. The order is that of kSpanSeconds, and a new span needs an entry there, here and in
// the selector.
std::array<reception::AzimuthTrace, AzimuthWindow::kSpanSeconds.size()> MakeTraces()
{
    return {reception::AzimuthTrace(std::chrono::seconds(AzimuthWindow::kSpanSeconds[0])),
            reception::AzimuthTrace(std::chrono::seconds(AzimuthWindow::kSpanSeconds[1])),
            reception::AzimuthTrace(std::chrono::seconds(AzimuthWindow::kSpanSeconds[2]))};
}

}  // namespace

AzimuthDial::AzimuthDial(QWidget* parent) : QWidget(parent)
{
    Opaque(this);
    setMinimumSize(120, 120);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The line from the centre to the tip, with 0 at the top and angles growing clockwise: x takes the
// sine, and y takes the cosine with a minus because y grows downwards. In a widget of 120 by 120
// the radius is (120 - 8) / 2 = 56, so at 90 degrees the line runs from (60, 60) to (111.52, 60).
QLineF AzimuthDial::Pointer(std::int32_t code) const
{
    const double radius = (std::min(width(), height()) - 8) / 2.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double a = reception::CodeDegrees(code) * std::numbers::pi / 180;
    return {centre, QPointF(centre.x() + radius * 0.92 * std::sin(a), centre.y() - radius * 0.92 * std::cos(a))};
}

void AzimuthDial::SetCode(std::optional<std::int32_t> code)
{
    if (code == code_)
        return;
    // Only where the pointer was and is now: most of the face stays put.
    const auto around = [this](std::int32_t at) {
        // The line may run left or up, which gives a rectangle of negative width or height, hence
        // normalized. The 4 pixels on each side cover the pen, 3 wide with round ends, and its
        // smoothed edge; with less, traces of the old pointer could stay behind.
        const QLineF line = Pointer(at);
        return QRectF(line.p1(), line.p2()).normalized().adjusted(-4, -4, 4, 4).toAlignedRect();
    };
    // When the pointer appears or disappears there is only one position to go by, so the whole
    // dial is repainted.
    if (code_ && code)
        update(around(*code_).united(around(*code)));
    else
        update();
    code_ = code;
}

// The circle and its ticks, drawn once and kept until the widget's size or the screen's pixel
// ratio changes. The pixmap is measured in device pixels: 120 at a ratio of 1.5 makes 180.
const QPixmap& AzimuthDial::Face()
{
    const qreal ratio = devicePixelRatioF();
    if (face_.size() == size() * ratio && !face_.isNull())
        return face_;
    face_ = QPixmap(size() * ratio);
    // With the ratio set, the painter below works in the widget's own coordinates, so the centre
    // and the radius agree with those in Pointer. Change the geometry in both places together.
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

// The pointer goes over the cached face. Without a code the face stands alone.
void AzimuthDial::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, Face());
    if (!code_)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(Pointer(*code_));
}

AzimuthPlot::AzimuthPlot(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);  // it fills every pixel itself
    setMinimumSize(200, 100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Only the pointer is kept, and it is read later, in paintEvent. The trace must therefore live
// until another Show replaces it. The moment given by until becomes the right edge of the plot.
void AzimuthPlot::Show(const reception::AzimuthTrace* trace, reception::MonotonicTime until)
{
    trace_ = trace;
    until_ = until;
    update();
}

void AzimuthPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Moved in by half a pixel, the outline of a pen one pixel wide falls on whole pixels and its
    // right and bottom sides stay inside the widget.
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

    // Bins are numbered by time, so the picture follows from this index alone: the leftmost column
    // is newest - (bins - 1) and the rightmost is newest. As until moves on, the trace scrolls
    // left even when no codes come.
    const std::int64_t newest = trace_->BinIndex(until_);
    const int bins = reception::AzimuthTrace::kBins;
    const double binWidth = area.width() / bins;
    // Code 0 lies on the bottom edge and a full turn on the top one, so kCodesPerTurn / 4 falls on
    // the lowest of the lines drawn above.
    const auto y = [&](double code) { return area.bottom() - area.height() * code / kCodesPerTurn; };
    std::vector<QLineF> lines;
    // Room for three lines a bin saves regrowing. It is no limit: the vector still grows if the
    // cuts give more.
    lines.reserve(static_cast<std::size_t>(bins) * 3);
    // Adds a stroke between two codes in the pieces that CutAtWholeTurns makes of it, so that
    // passing through zero does not draw a line across the whole height. The fractions place each
    // piece along x: with x0 = 10 and x1 = 14, a piece from 0 to 0.25 runs from 10 to 11.
    const auto add = [&](std::int64_t from, std::int64_t to, double x0, double x1) {
        const reception::DialPieces cut = reception::CutAtWholeTurns(from, to);
        for (int i = 0; i < cut.count; ++i) {
            const reception::DialPiece& p = cut.pieces[static_cast<std::size_t>(i)];
            lines.emplace_back(x0 + (x1 - x0) * p.startFraction, y(p.from), x0 + (x1 - x0) * p.endFraction, y(p.to));
        }
    };
    const reception::AzimuthTrace::Bin* before = nullptr;
    for (int i = 0; i < bins; ++i) {
        const std::int64_t index = newest - (bins - 1) + i;
        const reception::AzimuthTrace::Bin* bin = trace_->Find(index);
        // The middle of the column. Joining strokes run from middle to middle, which is why they
        // start one binWidth back.
        const double x = area.left() + (i + 0.5) * binWidth;
        if (bin) {
            // From the bin before, when there was one: an empty bin is a gap
            // and stays one.
            if (before)
                add(before->last, bin->first, x - binWidth, x);
            // A bin that saw several codes becomes a vertical stroke over their range. With a
            // single code that stroke would have no length, so a dash one pixel wide keeps it
            // visible.
            if (bin->high > bin->low)
                add(bin->low, bin->high, x, x);
            else
                add(bin->low, bin->low, x - 0.5, x + 0.5);
        }
        before = bin;
    }
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

BitLamps::BitLamps(QWidget* parent) : QWidget(parent)
{
    Opaque(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize BitLamps::sizeHint() const
{
    // The width allows 22 pixels a lamp. The height must hold the lamp, its ring and the number
    // below it, and the fixed vertical policy keeps layouts from changing it.
    return {reception::CodegramDecoder::kAzimuthBitCount * 22, 32};
}

// Packs the ring and the filling of a lamp into one index for lamps_: ring * 2, plus 1 when the
// bit is set. A stuck bit outranks a changed one. For example, a changed bit that is 1 gives 1 * 2
// + 1 = 3, and a stuck bit that is 0 gives 4. Prepare takes the index apart the same way, so the
// two must change together.
std::size_t BitLamps::Look(int bit) const
{
    const bool on = known_ && ((code_ >> bit) & 1);
    const std::size_t ring = ((stuck_ >> bit) & 1) ? 2 : ((changed_ >> bit) & 1) ? 1 : 0;
    return ring * 2 + (on ? 1 : 0);
}

// The square of a lamp together with 2 pixels around it for the ring. In a cell 22 wide the lamp
// is min(16, 14) = 14, so the square starts 2 pixels into the cell and is 18 wide. Both the
// painting and the partial updates in Show use it, and it has to cover the whole sprite.
QRectF BitLamps::LampRect(int bit) const
{
    const int count = reception::CodegramDecoder::kAzimuthBitCount;
    const double cell = static_cast<double>(width()) / count;
    const double lamp = std::min(cell - 6, 14.0);
    const int i = count - 1 - bit;  // the highest bit at the left
    return {i * cell + (cell - lamp) / 2 - 2, 0, lamp + 4, lamp + 4};
}

void BitLamps::Show(std::optional<std::int32_t> code, std::uint16_t changed, std::uint16_t stuck)
{
    // The old looks are taken before the fields change, since Look reads those fields.
    std::array<std::size_t, reception::CodegramDecoder::kAzimuthBitCount> before{};
    for (int bit = 0; bit < reception::CodegramDecoder::kAzimuthBitCount; ++bit)
        before[static_cast<std::size_t>(bit)] = Look(bit);
    // Without a code every lamp is drawn unfilled, but the rings still tell which bits changed or
    // stuck.
    known_ = code.has_value();
    code_ = code.value_or(0);
    changed_ = changed;
    stuck_ = stuck;
    // Only the lamps that look different now.
    for (int bit = 0; bit < reception::CodegramDecoder::kAzimuthBitCount; ++bit)
        if (Look(bit) != before[static_cast<std::size_t>(bit)])
            update(LampRect(bit).toAlignedRect());
}

// Builds the row of numbers and the lamp sprites again when the size or the pixel ratio has
// changed. The size of numbers_ stands for both, because the lamps are sized from the same width.
void BitLamps::Prepare()
{
    const qreal ratio = devicePixelRatioF();
    if (numbers_.size() == size() * ratio && !numbers_.isNull())
        return;
    const int count = reception::CodegramDecoder::kAzimuthBitCount;
    const double cell = static_cast<double>(width()) / count;
    const int lamp = static_cast<int>(std::min(cell - 6, 14.0));
    numbers_ = QPixmap(size() * ratio);
    numbers_.setDevicePixelRatio(ratio);
    numbers_.fill(Qt::transparent);
    {
        // The block ends the painter before numbers_ is used elsewhere.
        QPainter painter(&numbers_);
        painter.setPen(palette().color(QPalette::WindowText));
        for (int i = 0; i < count; ++i)
            painter.drawText(QRectF(i * cell, lamp + 3, cell, height() - lamp - 3), Qt::AlignHCenter | Qt::AlignTop,
                             QString::number(count - 1 - i));
    }
    const QColor rings[3] = {palette().color(QPalette::Mid), QColor(0x20, 0x90, 0x30), QColor(0xC0, 0x20, 0x20)};
    for (std::size_t look = 0; look < lamps_.size(); ++look) {
        QPixmap& sprite = lamps_[look];
        // The sprite is as large as LampRect allows at most, with the circle set 2 pixels in so
        // that the ring is not clipped.
        sprite = QPixmap(QSize(lamp + 4, lamp + 4) * ratio);
        sprite.setDevicePixelRatio(ratio);
        sprite.fill(Qt::transparent);
        QPainter painter(&sprite);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inverse of Look: the half of the index picks the ring's colour, and an odd index
        // means a filled lamp.
        painter.setPen(QPen(rings[look / 2], 2));
        painter.setBrush(look % 2 ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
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

AzimuthWindow::AzimuthWindow(reception::AzimuthHealth& health, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint),
      health_(health),
      traces_(MakeTraces())
{
    setObjectName(QStringLiteral("Azimuth"));
    setWindowTitle(QStringLiteral("Азимут"));
    // Set before any child is made, because KeepSize measures the labels with the font they
    // inherit from the window.
    setFont(TForm1::WindowFont());

    // The angle: dial, degrees, code.
    dial_ = new AzimuthDial(this);
    dial_->setAccessibleName(QStringLiteral("Стрелка азимута"));
    angle_ = new QLabel(kNothing, this);
    angle_->setObjectName(QStringLiteral("angle"));
    QFont big = font();
    big.setPixelSize(22);
    big.setBold(true);
    // The larger font goes in before KeepSize, or the label would be fixed at the size of the
    // small one.
    angle_->setFont(big);
    angle_->setAlignment(Qt::AlignCenter);
    angle_->setAccessibleName(QStringLiteral("Азимут, градусы"));
    KeepSize(angle_, QStringLiteral("000.00°"));
    code_ = new QLabel(kNothing, this);
    code_->setObjectName(QStringLiteral("code"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setAccessibleName(QStringLiteral("Код азимута, HEX (DEC)"));
    KeepSize(code_, QStringLiteral("0000 (00000)"));
    auto* angleColumn = new QVBoxLayout;
    angleColumn->addWidget(dial_, 1);
    angleColumn->addWidget(angle_, 0, Qt::AlignHCenter);
    angleColumn->addWidget(code_, 0, Qt::AlignHCenter);

    // The trace.
    plot_ = new AzimuthPlot(this);
    plot_->setAccessibleName(QStringLiteral("Код во времени"));
    plot_->setToolTip(QStringLiteral("Код во времени: 0 внизу, 16383 вверху, линии через четверть оборота; "
                                     "новое справа"));
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("span"));
    // The position of an item is the index into traces_, so the order must be that of
    // kSpanSeconds.
    span_->addItems({QStringLiteral("10 с"), QStringLiteral("1 мин"), QStringLiteral("10 мин")});
    span_->setAccessibleName(QStringLiteral("Отрезок времени"));
    pause_ = new QPushButton(QStringLiteral("Пауза"), this);
    pause_->setObjectName(QStringLiteral("pause"));
    pause_->setCheckable(true);
    auto* traceBar = new QHBoxLayout;
    traceBar->addWidget(new QLabel(QStringLiteral("Код во времени, последние"), this));
    traceBar->addWidget(span_);
    traceBar->addStretch(1);
    traceBar->addWidget(pause_);
    auto* traceColumn = new QVBoxLayout;
    traceColumn->addLayout(traceBar);
    traceColumn->addWidget(plot_, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(angleColumn, 0);
    top->addLayout(traceColumn, 1);

    // The health since the last reset.
    auto* healthBox = new QGroupBox(QStringLiteral("С последнего сброса"), this);
    auto* grid = new QGridLayout(healthBox);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    chunks_ = AddFigure(grid, 0, 0, QStringLiteral("Посылок:"), "chunks");
    codegrams_ = AddFigure(grid, 1, 0, QStringLiteral("Кодограмм:"), "codegrams");
    wrongTags_ = AddFigure(grid, 2, 0, QStringLiteral("Неверный признак, байт 1 / 2 / 3:"), "wrongTags");
    shortChunks_ = AddFigure(grid, 3, 0, QStringLiteral("Короче 3 байт:"), "shortChunks");
    longChunks_ = AddFigure(grid, 4, 0, QStringLiteral("Длиннее 3 байт:"), "longChunks");
    rate_ = AddFigure(grid, 0, 2, QStringLiteral("Кодограмм в секунду:"), "rate");
    turns_ = AddFigure(grid, 1, 2, QStringLiteral("Вращение, об/мин:"), "turns");
    largestStep_ = AddFigure(grid, 2, 2, QStringLiteral("Наибольший шаг, кодов:"), "largestStep");
    stepsOver_ = AddFigure(grid, 3, 2, QStringLiteral("Шагов больше допуска:"), "stepsOver");
    gaps_ = AddFigure(grid, 4, 2, QStringLiteral("Пропусков:"), "gaps");
    longestGap_ = AddFigure(grid, 5, 2, QStringLiteral("Самый долгий промежуток:"), "longestGap");

    stepTolerance_ = new QSpinBox(this);
    stepTolerance_->setObjectName(QStringLiteral("stepTolerance"));
    // Half a turn is the farthest two codes can lie apart by the shorter way round. The range
    // comes before the value, because a spin box cuts a value to the range it has at that moment,
    // which is 0 to 99 by default.
    stepTolerance_->setRange(1, kCodesPerTurn / 2);
    stepTolerance_->setValue(health_.GetLimits().stepTolerance);
    stepTolerance_->setAccessibleName(QStringLiteral("Допуск шага, кодов"));
    gapLimit_ = new QSpinBox(this);
    gapLimit_->setObjectName(QStringLiteral("gapLimit"));
    gapLimit_->setRange(1, 60000);
    // The box holds whole milliseconds and the cast drops the rest: 1500 microseconds would show
    // as 1.
    gapLimit_->setValue(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(health_.GetLimits().gapLimit).count()));
    gapLimit_->setAccessibleName(QStringLiteral("Пропуск, дольше чем, мс"));
    auto* limits = new QHBoxLayout;
    limits->addWidget(new QLabel(QStringLiteral("Допуск шага, кодов:"), this));
    limits->addWidget(stepTolerance_);
    limits->addSpacing(12);
    limits->addWidget(new QLabel(QStringLiteral("Пропуск — дольше, мс:"), this));
    limits->addWidget(gapLimit_);
    limits->addStretch(1);
    grid->addLayout(limits, 6, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    bits_ = new BitLamps(this);
    bits_->setAccessibleName(QStringLiteral("Биты кода"));
    bits_->setToolTip(QStringLiteral("Залит — бит равен 1. Зелёное кольцо — бит менялся с последнего сброса; "
                                     "красное — за полный оборот не менялся ни разу (залип)."));
    reset_ = new QPushButton(QStringLiteral("Сбросить"), this);
    reset_->setObjectName(QStringLiteral("reset"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Биты кода:"), this));
    bottom->addWidget(bits_, 1);
    bottom->addWidget(reset_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(healthBox);
    layout->addLayout(bottom);
    resize(620, 440);

    // Connected last, when every widget exists and has its first value. Filling the selector or
    // the boxes emits change signals too, and Refresh and ApplyLimits use widgets that were not
    // yet made at that point.
    connect(span_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) { SetPaused(paused); });
    connect(reset_, &QPushButton::clicked, this, [this] { ResetHealth(); });
    connect(stepTolerance_, &QSpinBox::valueChanged, this, [this] { ApplyLimits(); });
    connect(gapLimit_, &QSpinBox::valueChanged, this, [this] { ApplyLimits(); });
    idle_.setInterval(kRefreshMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        // A tick for quiet times, when the rate must fall and the trace must scroll although
        // nothing arrives. It stands aside while the pacer already has a request waiting.
        if (!pacer_.Pending())
            Refresh();
    });
}

// Puts a title and its value in neighbouring columns, so each figure takes two. The title must end
// in its colon: the accessible name is the title without its last character. The value can be
// found by its object name.
QLabel* AzimuthWindow::AddFigure(QGridLayout* grid, int row, int column, const QString& title, const char* name)
{
    auto* key = new QLabel(title, this);
    auto* value = new QLabel(kNothing, this);
    value->setObjectName(QString::fromLatin1(name));
    KeepSize(value, QStringLiteral("0000000000 / 0000000000"));
    key->setBuddy(value);
    value->setAccessibleName(title.chopped(1));
    grid->addWidget(key, row, column);
    grid->addWidget(value, row, column + 1);
    return value;
}

void AzimuthWindow::SetFigure(QLabel* label, const QString& text)
{
    // Repainted only when it reads differently.
    if (label->text() != text)
        label->setText(text);
}

QString AzimuthWindow::AngleText(std::int32_t code)
{
    return QStringLiteral("%1°").arg(reception::CodeDegrees(code), 0, 'f', 2);
}

// A chunk without a code adds nothing to the traces but still asks for a frame, since the counts
// may have changed. While the window is hidden the traces get nothing, so that time shows as a
// gap. The live traces go on filling during a pause.
void AzimuthWindow::Received(std::optional<std::int32_t> code, reception::MonotonicTime at)
{
    if (!isVisible())
        return;
    if (code)
        for (reception::AzimuthTrace& trace : traces_)
            trace.Add(at, *code);
    pacer_.Request();
}

const reception::AzimuthTrace& AzimuthWindow::ShownTrace() const
{
    // A selector with nothing chosen reports -1, which is taken as the first span.
    const auto span = static_cast<std::size_t>(std::max(0, span_->currentIndex()));
    return frozen_ ? (*frozen_)[span] : traces_[span];
}

void AzimuthWindow::Refresh()
{
    // Told first, so that this run counts as the frame's run, whoever asked for it, and a request
    // still waiting is dropped instead of drawing the same state twice.
    pacer_.Done();
    // Read once, so that the plot's right edge, the rate and the turning speed all refer to the
    // same moment.
    const auto now = reception::MonotonicClock::now();
    const std::optional<std::int32_t> code = health_.LastCode();
    dial_->SetCode(code);
    SetFigure(angle_, code ? AngleText(*code) : kNothing);
    SetFigure(code_, code ? QString::fromStdString(reception::CodeText(*code)) : kNothing);
    // During a pause the right edge stays at the moment of pausing; with the current time the
    // frozen trace would scroll out of view.
    plot_->Show(&ShownTrace(), frozen_ ? frozenAt_ : now);

    SetFigure(chunks_, Number(health_.Chunks()));
    SetFigure(codegrams_, Number(health_.Codegrams()));
    SetFigure(wrongTags_, QStringLiteral("%1 / %2 / %3")
                              .arg(health_.WrongTags(0))
                              .arg(health_.WrongTags(1))
                              .arg(health_.WrongTags(2)));
    SetFigure(shortChunks_, Number(health_.ShortChunks()));
    SetFigure(longChunks_, Number(health_.LongChunks()));
    SetFigure(rate_, QString::number(health_.CodegramsPerSecond(now)));
    const std::optional<double> turns = health_.TurnsPerMinute(now);
    // The plus is added by hand, as a negative number brings its own sign: 6 reads "+6.00" and -6
    // reads "-6.00". A speed that is not known reads as a dash.
    SetFigure(turns_, turns ? QStringLiteral("%1%2").arg(*turns > 0 ? "+" : "").arg(*turns, 0, 'f', 2) : kNothing);
    SetFigure(largestStep_, QStringLiteral("%1 (%2°)")
                                .arg(health_.LargestStep())
                                .arg(reception::CodeDegrees(health_.LargestStep()), 0, 'f', 2));
    SetFigure(stepsOver_, Number(health_.StepsOverTolerance()));
    SetFigure(gaps_, Number(health_.Gaps()));
    SetFigure(longestGap_, Milliseconds(health_.LongestGap()));
    bits_->Show(code, health_.ChangedBits(), health_.StuckBits());
}

void AzimuthWindow::ResetHealth()
{
    health_.Reset();
    for (reception::AzimuthTrace& trace : traces_)
        trace.Reset();
    // The frozen copies are cleared too, otherwise a paused plot would keep showing what was just
    // reset. The pause itself stays on.
    if (frozen_)
        for (reception::AzimuthTrace& trace : *frozen_)
            trace.Reset();
    Refresh();
}

// Both boxes are read whichever of them changed, since the limits are handed over as one. The
// figures follow at the next refresh.
void AzimuthWindow::ApplyLimits()
{
    reception::AzimuthHealth::Limits limits;
    limits.stepTolerance = stepTolerance_->value();
    limits.gapLimit = std::chrono::milliseconds(gapLimit_->value());
    health_.SetLimits(limits);
}

void AzimuthWindow::SetPaused(bool paused)
{
    pause_->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    if (paused) {
        // All the spans are copied, not just the one shown, so the selector still works during a
        // pause.
        frozen_ = traces_;
        frozenAt_ = reception::MonotonicClock::now();
    } else {
        frozen_.reset();
    }
    // Needed at once after resuming: the plot still points into the copies just destroyed, and
    // this gives it a live trace before it can paint again.
    Refresh();
}

void AzimuthWindow::ShowBeside()
{
    // Worked out only when no place is known yet; from then on the place saved by hideEvent is
    // used. Without a parent the system chooses the first place.
    if (!place_ && parentWidget())
        place_ = PlaceBeside(parentWidget()->frameGeometry(), frameGeometry().size(),
                             parentWidget()->screen()->availableGeometry());
    if (place_)
        move(*place_);
    show();
    raise();
    activateWindow();
}

QPoint AzimuthWindow::PlaceBeside(const QRect& main, const QSize& size, const QRect& screen)
{
    // To the right of the main window, else to its left, else as far right
    // as the screen allows; never off the screen where it fits on it.
    constexpr int kGap = 8;
    // QRect::right is the last column inside, hence the + 1. On a screen 1920 wide, with a window
    // of 620, a main window from 100 to 899 gives 908, which fits. One from 700 to 1499 gives
    // 1508, too far right, so it becomes 700 - 8 - 620 = 72.
    int x = main.right() + 1 + kGap;
    if (x + size.width() > screen.right() + 1)
        x = main.left() - kGap - size.width();
    if (x < screen.left())
        x = screen.right() + 1 - size.width();
    // A window wider than the screen starts at the left edge, and in the same way one that is too
    // tall starts at the top, so its title stays within reach.
    x = std::max(x, screen.left());
    const int y = std::max(screen.top(), std::min(main.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void AzimuthWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    idle_.start();
    // The figures may be old, as nothing was refreshed while the window was hidden.
    Refresh();
}

void AzimuthWindow::hideEvent(QHideEvent* event)
{
    // Remembered for ShowBeside, which puts the window back here.
    place_ = pos();
    idle_.stop();
    QWidget::hideEvent(event);
}

}  // namespace morvenal::ui
