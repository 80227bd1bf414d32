/*
 * Builds and runs a tool window that shows an angle, its code against time and the health of a
 * line, all read from objects it holds only by reference. The constructor makes the parts once,
 * and Arrange lays the same widgets out in either a wide or a one-column form as the width allows.
 * Data is pulled, not pushed: while the window is shown, a four-a-second clock calls Refresh,
 * which reads the health and the trace and sets each figure. Showing turns the trace feed on and
 * hiding turns it off, whereas the health is only read here and may be reset or given new limits.
 * Pausing swaps the live traces for copies without stopping the other figures. Changes of place,
 * size, span, limits and visibility are announced through RememberedChanged.
 */
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/common/WindowPlace.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/azimuth/AzimuthDial.h"
#include "ui/azimuth/AzimuthPlot.h"
#include "ui/azimuth/BitLamps.h"
#include "ui/azimuth/FigureLabel.h"
#include "reception/HexFormat.h"
#include "ui/common/WindowFont.h"

namespace morvenal::ui {

namespace {

using reception::kCodesPerTurn;

// Shown where there is no value to give, so that it cannot be read as a zero.
const QString kNothing = QStringLiteral("—");
const QString kFaultLinkTip = QStringLiteral("Показать последнюю такую строку в журнале; ещё раз — предыдущую");

// A figure changes at every refresh; at a fixed size its new text repaints the
// label alone instead of laying out the whole window again.
void KeepSize(QLabel* label, const QString& widest)
{
    // The size comes from the label's font at this moment, so a font of its own must be set before
    // this call; widest should be at least as wide as any text to come, since the label no longer
    // grows.
    const QFontMetrics metrics(label->font());
    label->setFixedSize(metrics.horizontalAdvance(widest) + 4, metrics.height() + 2);
    // Painting its own background spares the window repainting what lies
    // under it.
    label->setAutoFillBackground(true);
}

QString Number(std::uint64_t n)
{
    return QString::number(n);
}

QString Milliseconds(std::chrono::nanoseconds time)
{
    // Rounds to whole milliseconds: 1,234,567,890 ns is 1234.57 ms and reads "1235 мс".
    return QStringLiteral("%1 мс").arg(std::chrono::duration<double, std::milli>(time).count(), 0, 'f', 0);
}

// A count as a link to its most recent line in the log, once there is one.
QString LinkTo(reception::Fault fault, std::uint64_t count)
{
    // The key becomes the link's address, and the handler in MakeFaultLinks turns it back into the
    // fault. It is passed with its length because a string_view need not end in a null. A count of
    // zero stays plain text, as there is no line to go to.
    const std::string_view key = reception::FaultKey(fault);
    return count == 0 ? QString::number(count)
                      : QStringLiteral("<a href=\"%1\">%2</a>")
                            .arg(QLatin1String(key.data(), static_cast<qsizetype>(key.size())))
                            .arg(count);
}

}  // namespace

// The health, the trace feed and the clock are kept by reference and must outlive the window; the
// destructor still uses the feed. The refresh is only set up here and starts in showEvent. The
// parts are made in a fixed order: MakeHealth creates the box that MakeLimits puts its widgets in,
// and Arrange needs every part to exist.
AzimuthWindow::AzimuthWindow(reception::AzimuthHealth& health, reception::TraceFeed& trace, FrameClock& clock,
                             QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint),
      health_(health),
      trace_(trace),
      clock_(clock),
      refresh_(clock, FrameClock::Rate::Four, [this] { Refresh(); })
{
    setObjectName(QStringLiteral("Azimuth"));
    setWindowTitle(QStringLiteral("Азимут"));
    setFont(WindowFont());

    // Settles the style and font before any part is made, because KeepSize measures label fonts as
    // the parts are built.
    ensurePolished();
    MakeAngle();
    MakeTrace();
    MakeHealth();
    MakeLimits();
    MakeBits();
    // The two arrangements' least sizes, measured once: the window takes the
    // column as soon as it is narrower than the wide arrangement needs.
    Arrange(true);
    // Both least sizes are still invalid during these two calls, which keeps Arrange from setting
    // a minimum before both are known.
    narrowLeast_ = layout()->totalMinimumSize();
    // The wide form is measured last so that it is the one left in use.
    Arrange(false);
    wideLeast_ = layout()->totalMinimumSize();
    // Arrange could not set this minimum itself, as wideLeast_ was not yet known when it ran.
    setMinimumSize(narrowLeast_.width(), wideLeast_.height());
    resize(620, 440);
    // Connected last, so that filling the selector and the spin boxes above does not call Refresh
    // or write half-set limits back to the health.
    ConnectEvents();
}

AzimuthWindow::~AzimuthWindow()
{
    // A window destroyed while shown does not get its own hideEvent, as this part of the object is
    // gone by the time QWidget's destructor runs; without this the feed would stay on with nobody
    // to show it.
    trace_.SetOn(false);
}

void AzimuthWindow::MakeAngle()
{
    // The angle: dial, degrees, code.
    dial_ = new AzimuthDial(this);
    dial_->setAccessibleName(QStringLiteral("Стрелка азимута"));
    angle_ = new FigureLabel(kNothing, this);
    angle_->setObjectName(QStringLiteral("angle"));
    QFont big = font();
    big.setPixelSize(22);
    big.setBold(true);
    // Set before KeepSize, which would otherwise fix the label at the size of the smaller window
    // font.
    angle_->setFont(big);
    angle_->setAlignment(Qt::AlignCenter);
    angle_->setAccessibleName(QStringLiteral("Азимут, градусы"));
    KeepSize(angle_, QStringLiteral("000.00°"));
    code_ = new FigureLabel(kNothing, this);
    code_->setObjectName(QStringLiteral("code"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setAccessibleName(QStringLiteral("Код азимута, HEX (DEC)"));
    KeepSize(code_, QStringLiteral("0000 (00000)"));
}

void AzimuthWindow::MakeTrace()
{
    plot_ = new AzimuthPlot(this);
    plot_->setAccessibleName(QStringLiteral("Код во времени"));
    plot_->setToolTip(QStringLiteral("Код во времени: 0 внизу, 16383 вверху, линии через четверть оборота; "
                                     "новое справа"));
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("span"));
    // The order must match that of the traces in the feed: ShownTrace uses the selector's index
    // directly as the index of the trace.
    span_->addItems({QStringLiteral("10 с"), QStringLiteral("1 мин"), QStringLiteral("10 мин")});
    span_->setAccessibleName(QStringLiteral("Отрезок времени"));
    spanTitle_ = new QLabel(QStringLiteral("Код во времени, последние"), this);
    pause_ = new QPushButton(QStringLiteral("Пауза"), this);
    pause_->setObjectName(QStringLiteral("pause"));
    // Checkable, so that toggled carries the new state and SetPaused need not keep a flag of its
    // own.
    pause_->setCheckable(true);
}

void AzimuthWindow::MakeHealth()
{
    // The health since the last reset.
    healthBox_ = new QGroupBox(QStringLiteral("С последнего сброса"), this);
    // Room for ten digits. The order of the AddFigure calls below is the order of the figures on
    // screen, in both arrangements.
    const QString count = QStringLiteral("0000000000");
    chunks_ = AddFigure(QStringLiteral("Посылок:"), "chunks", count);
    codegrams_ = AddFigure(QStringLiteral("Кодограмм:"), "codegrams", count);
    wrongTags_ = AddFigure(QStringLiteral("Неверный признак, байт 1 / 2 / 3:"), "wrongTags",
                           QStringLiteral("0000000000 / 0000000000"));
    shortChunks_ = AddFigure(QStringLiteral("Короче 3 байт:"), "shortChunks", count);
    longChunks_ = AddFigure(QStringLiteral("Длиннее 3 байт:"), "longChunks", count);
    linkLosses_ = AddFigure(QStringLiteral("Обрывов связи:"), "linkLosses", count);
    lineErrors_ = AddFigure(QStringLiteral("Ошибок линии:"), "lineErrors", count);
    mergedChunks_ = AddFigure(QStringLiteral("Слитых посылок:"), "mergedChunks", count);
    // The wide arrangement starts its second column at this figure, and the number of figures
    // before it sets the height of the first. A new count of faults therefore belongs above this
    // line and a new figure of motion below it.
    rate_ = AddFigure(QStringLiteral("Кодограмм в секунду:"), reception::kRateKey, count);
    turns_ = AddFigure(QStringLiteral("Вращение, об/мин:"), reception::kRotationKey, QStringLiteral("+0000.00"));
    largestStep_ = AddFigure(QStringLiteral("Наибольший шаг, кодов:"), "largestStep",
                             QStringLiteral("00000 (000.00°)"));
    stepsOver_ = AddFigure(QStringLiteral("Шагов больше допуска:"), "stepsOver", count);
    gaps_ = AddFigure(QStringLiteral("Пропусков:"), "gaps", count);
    longestGap_ = AddFigure(QStringLiteral("Самый долгий промежуток:"), "longestGap", QStringLiteral("0000000000 мс"));
    // Must follow the calls above, which create the labels it works on.
    MakeFaultLinks();
}

void AzimuthWindow::MakeLimits()
{
    const reception::FaultLimits& now = health_.GetLimits();
    stepTolerance_ = new QSpinBox(healthBox_);
    stepTolerance_->setObjectName(QStringLiteral("stepTolerance"));
    // The range goes before the value: a spin box starts with 0 to 99 and would cut a larger value
    // down to 99.
    stepTolerance_->setRange(reception::FaultLimits::kLeastStepTolerance, reception::FaultLimits::kMostStepTolerance);
    stepTolerance_->setValue(now.stepTolerance);
    stepTolerance_->setAccessibleName(QStringLiteral("Допуск шага, кодов"));
    gapLimit_ = new QSpinBox(healthBox_);
    gapLimit_->setObjectName(QStringLiteral("gapLimit"));
    gapLimit_->setRange(reception::FaultLimits::kLeastGapLimitMs, reception::FaultLimits::kMostGapLimitMs);
    // Parts of a millisecond are dropped, since the box holds whole numbers.
    gapLimit_->setValue(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.gapLimit).count()));
    gapLimit_->setAccessibleName(QStringLiteral("Пропуск, дольше чем, мс"));
    stepTitle_ = new QLabel(QStringLiteral("Допуск шага, кодов:"), healthBox_);
    gapTitle_ = new QLabel(QStringLiteral("Пропуск — дольше, мс:"), healthBox_);
}

void AzimuthWindow::MakeBits()
{
    bits_ = new BitLamps(this);
    bits_->setAccessibleName(QStringLiteral("Биты кода"));
    bits_->setToolTip(QStringLiteral("Залит — бит равен 1. Зелёное кольцо — бит менялся с последнего сброса; "
                                     "красное — за полный оборот не менялся ни разу (залип)."));
    bitsTitle_ = new QLabel(QStringLiteral("Биты кода:"), this);
    reset_ = new QPushButton(QStringLiteral("Сбросить"), this);
    reset_->setObjectName(QStringLiteral("reset"));
}

// Lays the existing widgets out anew in one column or in the wide form. It can be called any
// number of times, because only layouts are made and deleted here. A new part must be added to
// both branches, or it will be left without a place in one of them.
void AzimuthWindow::Arrange(bool narrow)
{
    // Set before anything else, so that a resize caused by the new minimum size at the end finds
    // the arrangement already current and does not start another.
    narrow_ = narrow;
    // Layouts own no widgets: dropping them leaves every part where it is,
    // to be laid out anew.
    delete healthBox_->layout();
    // A widget takes only one layout, so the old one must go before the new one is made; the rows
    // nested in it go with it. On the first call there is none, and deleting null does nothing.
    delete layout();

    auto* grid = new QGridLayout(healthBox_);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    // Counts the grid rows the figures take; the limits are placed below them.
    int rows = 0;
    if (narrow) {
        // The widest figure goes under its title, where it is read with it.
        grid->setContentsMargins(6, 4, 6, 4);
        for (const auto& [key, value] : figures_) {
            if (value == wrongTags_) {
                // Title and value each take a full row here, so the fourteen figures fill fifteen
                // rows in the column.
                grid->addWidget(key, rows++, 0, 1, 2);
                grid->addWidget(value, rows++, 0, 1, 2, Qt::AlignLeft);
            } else {
                grid->addWidget(key, rows, 0);
                grid->addWidget(value, rows++, 1);
            }
        }
    } else {
        // Two columns: the counts of what came and of its faults, then the
        // figures of its motion from the rate on.
        const auto second = std::find_if(figures_.begin(), figures_.end(),
                                         [this](const auto& figure) { return figure.second == rate_; });
        // Eight figures come before the rate, so the first column has eight rows.
        rows = static_cast<int>(second - figures_.begin());
        for (std::size_t i = 0; i < figures_.size(); ++i) {
            // Each figure takes two grid columns, title and value. With eight rows, figure 7 is in
            // row 7, columns 0 and 1; figure 8, the rate, is in row 0, columns 2 and 3; figure 13
            // is in row 5 beside it.
            grid->addWidget(figures_[i].first, static_cast<int>(i) % rows, static_cast<int>(i) / rows * 2);
            grid->addWidget(figures_[i].second, static_cast<int>(i) % rows, static_cast<int>(i) / rows * 2 + 1);
        }
    }
    const int perColumn = rows;
    // One title and value pair in the narrow form, two in the wide one. There the spare room goes
    // to the odd columns, which hold the values.
    const int columns = narrow ? 2 : 4;
    // Narrow, what room there is goes to the titles, so that they wrap only
    // when they must.
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, narrow ? column == 0 : column % 2);
    auto* step = new QHBoxLayout;
    step->addWidget(stepTitle_);
    step->addWidget(stepTolerance_);
    auto* gap = new QHBoxLayout;
    gap->addWidget(gapTitle_);
    gap->addWidget(gapLimit_);
    if (narrow) {
        step->addStretch(1);
        gap->addStretch(1);
        // The limits stand under each other in the column, in rows 15 and 16; the wide form puts
        // both on one line in row 8.
        grid->addLayout(step, perColumn, 0, 1, columns);
        grid->addLayout(gap, perColumn + 1, 0, 1, columns);
    } else {
        auto* limits = new QHBoxLayout;
        limits->addLayout(step);
        limits->addSpacing(12);
        limits->addLayout(gap);
        limits->addStretch(1);
        grid->addLayout(limits, perColumn, 0, 1, columns);
    }

    auto* window = new QVBoxLayout(this);
    if (narrow)
        window->setContentsMargins(6, 6, 6, 6);
    // The window's least size is set by hand for the arrangement in use, so
    // that it can be made narrow enough for the other one.
    window->setSizeConstraint(QLayout::SetNoConstraint);
    auto* angle = new QVBoxLayout;
    auto* spanRow = new QHBoxLayout;
    spanRow->addWidget(spanTitle_);
    spanRow->addWidget(span_);
    spanRow->addStretch(1);
    if (narrow) {
        // One column: the dial with its figures and the pause beside it,
        // then the trace, the health and the bits under each other.
        angle->addStretch(1);
        angle->addWidget(angle_, 0, Qt::AlignHCenter);
        angle->addWidget(code_, 0, Qt::AlignHCenter);
        angle->addStretch(1);
        angle->addWidget(pause_, 0, Qt::AlignHCenter);
        auto* top = new QHBoxLayout;
        top->addWidget(dial_, 1);
        top->addLayout(angle);
        // The dial's row and the plot share the spare height equally; the health and the bits take
        // no share of it.
        window->addLayout(top, 2);
        window->addLayout(spanRow);
        window->addWidget(plot_, 2);
        window->addWidget(healthBox_);
        auto* bitsRow = new QHBoxLayout;
        bitsRow->addWidget(bitsTitle_);
        bitsRow->addStretch(1);
        bitsRow->addWidget(reset_);
        window->addLayout(bitsRow);
        window->addWidget(bits_);
    } else {
        angle->addWidget(dial_, 1);
        angle->addWidget(angle_, 0, Qt::AlignHCenter);
        angle->addWidget(code_, 0, Qt::AlignHCenter);
        spanRow->addWidget(pause_);
        auto* trace = new QVBoxLayout;
        trace->addLayout(spanRow);
        trace->addWidget(plot_, 1);
        auto* top = new QHBoxLayout;
        top->addLayout(angle, 0);
        top->addLayout(trace, 1);
        // Only this row stretches, so added height goes to the dial and the plot, and added width
        // to the plot.
        window->addLayout(top, 1);
        window->addWidget(healthBox_);
        auto* bitsRow = new QHBoxLayout;
        bitsRow->addWidget(bitsTitle_);
        bitsRow->addWidget(bits_, 1);
        bitsRow->addWidget(reset_);
        window->addLayout(bitsRow);
    }
    // Applies the new layout at once instead of waiting for the event loop to get to it.
    window->activate();
    // Narrow enough for the column whichever is in use; as high as the one
    // in use needs.
    if (narrowLeast_.isValid() && wideLeast_.isValid())
        setMinimumSize(narrowLeast_.width(), narrow ? narrowLeast_.height() : wideLeast_.height());
}

void AzimuthWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit RememberedChanged();
}

void AzimuthWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit RememberedChanged();
    // The same width decides in both directions: if the wide form needed 560 pixels, 559 would
    // give the column and 560 the wide form again. Arrange runs only when the answer changes, not
    // at every step of a drag.
    const bool narrow = width() < wideLeast_.width();
    if (narrow != narrow_ && wideLeast_.isValid())
        Arrange(narrow);
}

void AzimuthWindow::ConnectEvents()
{
    // Refreshing here shows the chosen span at once. It works while paused too, because the copies
    // cover every span.
    connect(span_, &QComboBox::currentIndexChanged, this, [this] {
        Refresh();
        emit RememberedChanged();
    });
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) { SetPaused(paused); });
    connect(reset_, &QPushButton::clicked, this, [this] { ResetHealth(); });
    // Fires while digits are being typed as well, so limits take effect without leaving the box.
    connect(stepTolerance_, &QSpinBox::valueChanged, this, [this] { ApplyLimits(); });
    connect(gapLimit_, &QSpinBox::valueChanged, this, [this] { ApplyLimits(); });
}

// Makes a title and its value label, and records the pair in figures_, from which Arrange places
// them. The label starts with a dash until the first Refresh. widest fixes its size for good.
FigureLabel* AzimuthWindow::AddFigure(const QString& title, const char* name, const QString& widest)
{
    auto* key = new QLabel(title, healthBox_);
    auto* value = new FigureLabel(kNothing, healthBox_);
    value->setObjectName(QString::fromLatin1(name));
    KeepSize(value, widest);
    key->setBuddy(value);
    // Drops the last character, which must be the colon: "Посылок:" is read out as "Посылок".
    value->setAccessibleName(title.chopped(1));
    figures_.emplace_back(key, value);
    return value;
}

void AzimuthWindow::SetFigure(FigureLabel* label, const QString& text)
{
    label->SetFigure(text);
}

void AzimuthWindow::MakeFaultLinks()
{
    // Each fault figure shows its most recent line in the log; clicked
    // again, the one before.
    const QString tip = kFaultLinkTip;
    // Only figures that have a fault to look up are listed; chunks, codegrams and merged chunks
    // stay plain numbers.
    for (FigureLabel* label : {wrongTags_, shortChunks_, longChunks_, linkLosses_, lineErrors_, gaps_, stepsOver_}) {
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setToolTip(tip);
        // The fault is taken from the link and not from the label, because the wrong-tag label
        // holds three links, one for each byte. A key that names no fault is ignored.
        connect(label, &QLabel::linkActivated, this, [this](const QString& link) {
            if (const auto fault = reception::FaultOfKey(link.toStdString()))
                emit FaultLinkActivated(*fault, health_.Counted(*fault));
        });
    }
}

QString AzimuthWindow::AngleText(std::int32_t code)
{
    return QStringLiteral("%1°").arg(reception::CodeDegrees(code), 0, 'f', 2);
}

const reception::AzimuthTrace& AzimuthWindow::ShownTrace() const
{
    // An empty selection has index -1, which would become a huge number as size_t; it is read as
    // the first span instead.
    const auto span = static_cast<std::size_t>(std::max(0, span_->currentIndex()));
    // While paused this refers into frozen_, so the reference is good only until the pause ends.
    return frozen_ ? (*frozen_)[span] : trace_.All()[span];
}

// Reads everything afresh and keeps nothing between calls, so it can be called at any time and an
// extra call does no harm.
void AzimuthWindow::Refresh()
{
    const reception::AzimuthHealth& health = health_;
    // Taken once, so that the plot, the rate and the rotation all refer to the same moment.
    const reception::MonotonicTime now = clock_.Now();
    const std::optional<std::int32_t> code = health.LastCode();
    dial_->SetCode(code);
    SetFigure(angle_, code ? AngleText(*code) : kNothing);
    SetFigure(code_, code ? QString::fromStdString(reception::CodeText(*code)) : kNothing);
    // While paused the plot is given the time of the pause; with the current time the copied trace
    // would go on scrolling to the left.
    plot_->Show(&ShownTrace(), frozen_ ? frozenAt_ : now);

    SetFigure(chunks_, Number(health.Chunks()));
    SetFigure(codegrams_, Number(health.Codegrams()));
    // The three links go in with a single arg call, which fills all places in one pass and does
    // not search the inserted text for more. Indexes 0 to 2 stand for bytes 1 to 3.
    SetFigure(wrongTags_,
              QStringLiteral("%1 / %2 / %3")
                  .arg(LinkTo(reception::Fault::WrongTag1, health.WrongTags(0)),
                       LinkTo(reception::Fault::WrongTag2, health.WrongTags(1)),
                       LinkTo(reception::Fault::WrongTag3, health.WrongTags(2))));
    SetFigure(shortChunks_, LinkTo(reception::Fault::Short, health.ShortChunks()));
    SetFigure(longChunks_, LinkTo(reception::Fault::Long, health.LongChunks()));
    SetFigure(linkLosses_, LinkTo(reception::Fault::LinkLoss, health.LinkLosses()));
    ShowLineErrors(health.LineErrors());
    SetFigure(mergedChunks_, Number(health.MergedChunks()));
    SetFigure(rate_, QString::number(health.CodegramsPerSecond(now)));
    const std::optional<double> turns = health.TurnsPerMinute(now);
    // A positive speed gets a plus, a negative one brings its own minus, and zero has no sign: 6.5
    // gives "+6.50" and -6.5 gives "-6.50". With no speed known a dash is shown.
    SetFigure(turns_, turns ? QStringLiteral("%1%2").arg(*turns > 0 ? "+" : "").arg(*turns, 0, 'f', 2) : kNothing);
    SetFigure(largestStep_,
              QStringLiteral("%1 (%2°)")
                  .arg(health.LargestStep())
                  .arg(reception::CodeDegrees(health.LargestStep()), 0, 'f', 2));
    SetFigure(stepsOver_, LinkTo(reception::Fault::StepOver, health.StepsOverTolerance()));
    SetFigure(gaps_, LinkTo(reception::Fault::Gap, health.Gaps()));
    SetFigure(longestGap_, Milliseconds(health.LongestGap()));
    bits_->Show(code, health.ChangedBits(), health.StuckBits());
}

void AzimuthWindow::ShowLineErrors(const base::LineErrors& errors)
{
    // Tells a count of zero from no count at all. An error already counted proves that errors are
    // reported; otherwise the callback is asked, if one was set. With neither, the figure is a
    // dash and not a misleading 0.
    const bool counted = errors.Any() || (lineErrorsCounted_ && lineErrorsCounted_());
    SetFigure(lineErrors_, counted ? LinkTo(reception::Fault::LineError, errors.Total()) : kNothing);
    // Which errors they were says what is wrong: framing errors are a wrong
    // baud rate or a noisy cable, overruns a machine too busy to read.
    const QString kinds = counted ? QStringLiteral("Переполнений: %1, ошибок чётности: %2, ошибок кадра: %3, "
                                                   "сигналов BREAK: %4")
                                        .arg(errors.overruns)
                                        .arg(errors.parity)
                                        .arg(errors.framing)
                                        .arg(errors.breaks)
                                  : QStringLiteral("Порт не сообщает об ошибках линии");
    // The text holds all four counts, so an equal text means that nothing has changed, and the
    // tooltip and the description are not set again at every refresh.
    if (lineErrors_->accessibleDescription() == kinds)
        return;
    lineErrors_->setAccessibleDescription(kinds);
    // The hint about clicking is added only when there are errors, as a count of zero is not a
    // link. This replaces the tip set in MakeFaultLinks.
    lineErrors_->setToolTip(errors.Any() ? kinds + QStringLiteral("\n") + kFaultLinkTip : kinds);
}

void AzimuthWindow::ResetHealth()
{
    // The copies of a pause are cleared below along with the live traces, or the plot would go on
    // showing what was there before the reset. The pause itself stays on.
    health_.Reset();
    trace_.Reset();
    if (frozen_)
        for (reception::AzimuthTrace& trace : *frozen_)
            trace.Reset();
    Refresh();
}

void AzimuthWindow::ApplyLimits()
{
    // Both limits are read from their boxes whichever one changed, so the health gets a complete
    // set each time.
    reception::FaultLimits limits;
    limits.stepTolerance = stepTolerance_->value();
    limits.gapLimit = std::chrono::milliseconds(gapLimit_->value());
    health_.SetLimits(limits);
    emit RememberedChanged();
}

// Freezes the trace alone: the dial, the counts and the bits go on changing during a pause.
void AzimuthWindow::SetPaused(bool paused)
{
    pause_->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    if (paused) {
        // Copies the traces of every span, so that the selector still works during the pause.
        frozen_ = trace_.All();
        frozenAt_ = clock_.Now();
    } else {
        frozen_.reset();
    }
    // Needed at once after a pause ends, not at the next tick: the plot still holds a pointer into
    // the copies just dropped, and this gives it the live trace before it is drawn again.
    Refresh();
}

// Fits a given geometry to the screens. The size is applied now, but the position is only noted in
// place_, and ShowBeside moves the window there.
void AzimuthWindow::PlaceAt(const QRect& geometry)
{
    const QRect fitted = FitOnScreens(geometry, parentWidget());
    resize(fitted.size());
    place_ = fitted.topLeft();
}

int AzimuthWindow::SpanIndex() const
{
    return span_->currentIndex();
}

void AzimuthWindow::SetSpanIndex(int index)
{
    // An index outside the list is ignored and the present span kept. One that changes the
    // selection also refreshes the window and emits RememberedChanged, through the selector's
    // signal.
    if (index >= 0 && index < span_->count())
        span_->setCurrentIndex(index);
}

void AzimuthWindow::ShowBeside()
{
    // place_ is empty until PlaceAt or a hide has filled it.
    const bool first = !place_;
    if (first)
        // To the left of the main window, leaving the right to "Журнал"; in a
        // column when that is the room there is.
        PlaceBesideBeforeShown(this, parentWidget(), 0, Side::Left);
    else
        move(*place_);
    show();
    raise();
    activateWindow();
    // Waits for the event loop, so that the check runs after the window has been shown. With the
    // window as its context, the call is dropped if the window is destroyed first.
    if (first)
        QTimer::singleShot(0, this, [this] { KeepWhollyOnScreen(this); });
}

void AzimuthWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit RememberedChanged();
    // The feed goes on before the first Refresh, and that call fills the figures without waiting
    // for a tick.
    trace_.SetOn(true);
    refresh_.Start();
    Refresh();
}

void AzimuthWindow::hideEvent(QHideEvent* event)
{
    // Remembered here so that the next ShowBeside puts the window back where it stood.
    place_ = pos();
    refresh_.Stop();
    // Hidden, it costs the run nothing: the trace is kept only while shown.
    trace_.SetOn(false);
    QWidget::hideEvent(event);
    emit RememberedChanged();
}

}  // namespace morvenal::ui
