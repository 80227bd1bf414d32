#include "ui/azimuth/AzimuthWindow.h"
#include "ui/common/WindowPlace.h"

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

const QString kNothing = QStringLiteral("—");

// A figure changes at every refresh; at a fixed size its new text repaints the
// label alone instead of laying out the whole window again.
void KeepSize(QLabel* label, const QString& widest)
{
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
    return QStringLiteral("%1 мс").arg(std::chrono::duration<double, std::milli>(time).count(), 0, 'f', 0);
}

// A count as a link to its most recent line in the log, once there is one.
QString LinkTo(reception::Fault fault, std::uint64_t count)
{
    const std::string_view key = reception::FaultKey(fault);
    return count == 0 ? QString::number(count)
                      : QStringLiteral("<a href=\"%1\">%2</a>")
                            .arg(QLatin1String(key.data(), static_cast<qsizetype>(key.size())))
                            .arg(count);
}

}  // namespace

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

    auto* top = new QHBoxLayout;
    top->addLayout(MakeAngle(), 0);
    top->addLayout(MakeTrace(), 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(MakeHealth());
    layout->addLayout(MakeBits());
    resize(620, 440);
    ConnectEvents();
}

AzimuthWindow::~AzimuthWindow()
{
    trace_.SetOn(false);
}

QLayout* AzimuthWindow::MakeAngle()
{
    // The angle: dial, degrees, code.
    dial_ = new AzimuthDial(this);
    dial_->setAccessibleName(QStringLiteral("Стрелка азимута"));
    angle_ = new FigureLabel(kNothing, this);
    angle_->setObjectName(QStringLiteral("angle"));
    QFont big = font();
    big.setPixelSize(22);
    big.setBold(true);
    angle_->setFont(big);
    angle_->setAlignment(Qt::AlignCenter);
    angle_->setAccessibleName(QStringLiteral("Азимут, градусы"));
    KeepSize(angle_, QStringLiteral("000.00°"));
    code_ = new FigureLabel(kNothing, this);
    code_->setObjectName(QStringLiteral("code"));
    code_->setAlignment(Qt::AlignCenter);
    code_->setAccessibleName(QStringLiteral("Код азимута, HEX (DEC)"));
    KeepSize(code_, QStringLiteral("0000 (00000)"));
    auto* column = new QVBoxLayout;
    column->addWidget(dial_, 1);
    column->addWidget(angle_, 0, Qt::AlignHCenter);
    column->addWidget(code_, 0, Qt::AlignHCenter);
    return column;
}

QLayout* AzimuthWindow::MakeTrace()
{
    plot_ = new AzimuthPlot(this);
    plot_->setAccessibleName(QStringLiteral("Код во времени"));
    plot_->setToolTip(QStringLiteral("Код во времени: 0 внизу, 16383 вверху, линии через четверть оборота; "
                                     "новое справа"));
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("span"));
    span_->addItems({QStringLiteral("10 с"), QStringLiteral("1 мин"), QStringLiteral("10 мин")});
    span_->setAccessibleName(QStringLiteral("Отрезок времени"));
    pause_ = new QPushButton(QStringLiteral("Пауза"), this);
    pause_->setObjectName(QStringLiteral("pause"));
    pause_->setCheckable(true);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Код во времени, последние"), this));
    bar->addWidget(span_);
    bar->addStretch(1);
    bar->addWidget(pause_);
    auto* column = new QVBoxLayout;
    column->addLayout(bar);
    column->addWidget(plot_, 1);
    return column;
}

QGroupBox* AzimuthWindow::MakeHealth()
{
    // The health since the last reset.
    auto* box = new QGroupBox(QStringLiteral("С последнего сброса"), this);
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    chunks_ = AddFigure(grid, 0, 0, QStringLiteral("Посылок:"), "chunks");
    codegrams_ = AddFigure(grid, 1, 0, QStringLiteral("Кодограмм:"), "codegrams");
    wrongTags_ = AddFigure(grid, 2, 0, QStringLiteral("Неверный признак, байт 1 / 2 / 3:"), "wrongTags");
    shortChunks_ = AddFigure(grid, 3, 0, QStringLiteral("Короче 3 байт:"), "shortChunks");
    longChunks_ = AddFigure(grid, 4, 0, QStringLiteral("Длиннее 3 байт:"), "longChunks");
    linkLosses_ = AddFigure(grid, 5, 0, QStringLiteral("Обрывов связи:"), "linkLosses");
    mergedChunks_ = AddFigure(grid, 6, 0, QStringLiteral("Слитых посылок:"), "mergedChunks");
    rate_ = AddFigure(grid, 0, 2, QStringLiteral("Кодограмм в секунду:"), "rate");
    turns_ = AddFigure(grid, 1, 2, QStringLiteral("Вращение, об/мин:"), "turns");
    largestStep_ = AddFigure(grid, 2, 2, QStringLiteral("Наибольший шаг, кодов:"), "largestStep");
    stepsOver_ = AddFigure(grid, 3, 2, QStringLiteral("Шагов больше допуска:"), "stepsOver");
    gaps_ = AddFigure(grid, 4, 2, QStringLiteral("Пропусков:"), "gaps");
    longestGap_ = AddFigure(grid, 5, 2, QStringLiteral("Самый долгий промежуток:"), "longestGap");
    grid->addLayout(MakeLimits(), 7, 0, 1, 4);
    MakeFaultLinks();
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return box;
}

QLayout* AzimuthWindow::MakeLimits()
{
    const reception::FaultLimits& now = health_.GetLimits();
    stepTolerance_ = new QSpinBox(this);
    stepTolerance_->setObjectName(QStringLiteral("stepTolerance"));
    stepTolerance_->setRange(1, kCodesPerTurn / 2);
    stepTolerance_->setValue(now.stepTolerance);
    stepTolerance_->setAccessibleName(QStringLiteral("Допуск шага, кодов"));
    gapLimit_ = new QSpinBox(this);
    gapLimit_->setObjectName(QStringLiteral("gapLimit"));
    gapLimit_->setRange(1, 60000);
    gapLimit_->setValue(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.gapLimit).count()));
    gapLimit_->setAccessibleName(QStringLiteral("Пропуск, дольше чем, мс"));
    auto* limits = new QHBoxLayout;
    limits->addWidget(new QLabel(QStringLiteral("Допуск шага, кодов:"), this));
    limits->addWidget(stepTolerance_);
    limits->addSpacing(12);
    limits->addWidget(new QLabel(QStringLiteral("Пропуск — дольше, мс:"), this));
    limits->addWidget(gapLimit_);
    limits->addStretch(1);
    return limits;
}

QLayout* AzimuthWindow::MakeBits()
{
    bits_ = new BitLamps(this);
    bits_->setAccessibleName(QStringLiteral("Биты кода"));
    bits_->setToolTip(QStringLiteral("Залит — бит равен 1. Зелёное кольцо — бит менялся с последнего сброса; "
                                     "красное — за полный оборот не менялся ни разу (залип)."));
    reset_ = new QPushButton(QStringLiteral("Сбросить"), this);
    reset_->setObjectName(QStringLiteral("reset"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Биты кода:"), this));
    row->addWidget(bits_, 1);
    row->addWidget(reset_);
    return row;
}

void AzimuthWindow::ConnectEvents()
{
    connect(span_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) { SetPaused(paused); });
    connect(reset_, &QPushButton::clicked, this, [this] { ResetHealth(); });
    connect(stepTolerance_, &QSpinBox::valueChanged, this, [this] { ApplyLimits(); });
    connect(gapLimit_, &QSpinBox::valueChanged, this, [this] { ApplyLimits(); });
}

FigureLabel* AzimuthWindow::AddFigure(QGridLayout* grid, int row, int column, const QString& title, const char* name)
{
    auto* key = new QLabel(title, this);
    auto* value = new FigureLabel(kNothing, this);
    value->setObjectName(QString::fromLatin1(name));
    KeepSize(value, QStringLiteral("0000000000 / 0000000000"));
    key->setBuddy(value);
    value->setAccessibleName(title.chopped(1));
    grid->addWidget(key, row, column);
    grid->addWidget(value, row, column + 1);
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
    const QString tip = QStringLiteral("Показать последнюю такую строку в журнале; ещё раз — предыдущую");
    for (FigureLabel* label : {wrongTags_, shortChunks_, longChunks_, linkLosses_, gaps_, stepsOver_}) {
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setToolTip(tip);
        connect(label, &QLabel::linkActivated, this, [this](const QString& link) {
            if (const auto fault = reception::FaultOfKey(link.toStdString()))
                emit FaultLinkActivated(*fault);
        });
    }
}

QString AzimuthWindow::AngleText(std::int32_t code)
{
    return QStringLiteral("%1°").arg(reception::CodeDegrees(code), 0, 'f', 2);
}

const reception::AzimuthTrace& AzimuthWindow::ShownTrace() const
{
    const auto span = static_cast<std::size_t>(std::max(0, span_->currentIndex()));
    return frozen_ ? (*frozen_)[span] : trace_.All()[span];
}

void AzimuthWindow::Refresh()
{
    const reception::AzimuthHealth& health = health_;
    const reception::MonotonicTime now = clock_.Now();
    const std::optional<std::int32_t> code = health.LastCode();
    dial_->SetCode(code);
    SetFigure(angle_, code ? AngleText(*code) : kNothing);
    SetFigure(code_, code ? QString::fromStdString(reception::CodeText(*code)) : kNothing);
    plot_->Show(&ShownTrace(), frozen_ ? frozenAt_ : now);

    SetFigure(chunks_, Number(health.Chunks()));
    SetFigure(codegrams_, Number(health.Codegrams()));
    SetFigure(wrongTags_,
              QStringLiteral("%1 / %2 / %3")
                  .arg(LinkTo(reception::Fault::WrongTag1, health.WrongTags(0)),
                       LinkTo(reception::Fault::WrongTag2, health.WrongTags(1)),
                       LinkTo(reception::Fault::WrongTag3, health.WrongTags(2))));
    SetFigure(shortChunks_, LinkTo(reception::Fault::Short, health.ShortChunks()));
    SetFigure(longChunks_, LinkTo(reception::Fault::Long, health.LongChunks()));
    SetFigure(linkLosses_, LinkTo(reception::Fault::LinkLoss, health.LinkLosses()));
    SetFigure(mergedChunks_, Number(health.MergedChunks()));
    SetFigure(rate_, QString::number(health.CodegramsPerSecond(now)));
    const std::optional<double> turns = health.TurnsPerMinute(now);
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

void AzimuthWindow::ResetHealth()
{
    health_.Reset();
    trace_.Reset();
    if (frozen_)
        for (reception::AzimuthTrace& trace : *frozen_)
            trace.Reset();
    Refresh();
}

void AzimuthWindow::ApplyLimits()
{
    reception::FaultLimits limits;
    limits.stepTolerance = stepTolerance_->value();
    limits.gapLimit = std::chrono::milliseconds(gapLimit_->value());
    health_.SetLimits(limits);
}

void AzimuthWindow::SetPaused(bool paused)
{
    pause_->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    if (paused) {
        frozen_ = trace_.All();
        frozenAt_ = clock_.Now();
    } else {
        frozen_.reset();
    }
    Refresh();
}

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
    if (index >= 0 && index < span_->count())
        span_->setCurrentIndex(index);
}

void AzimuthWindow::ShowBeside()
{
    const bool first = !place_;
    if (first)
        PlaceBesideBeforeShown(this, parentWidget());
    else
        move(*place_);
    show();
    raise();
    activateWindow();
    if (first)
        QTimer::singleShot(0, this, [this] { KeepWhollyOnScreen(this); });
}

void AzimuthWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    trace_.SetOn(true);
    refresh_.Start();
    Refresh();
}

void AzimuthWindow::hideEvent(QHideEvent* event)
{
    place_ = pos();
    refresh_.Stop();
    // Hidden, it costs the run nothing: the trace is kept only while shown.
    trace_.SetOn(false);
    QWidget::hideEvent(event);
}

}  // namespace morvenal::ui
