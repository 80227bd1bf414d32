/*
 * Shows a log of received lines in a window of its own and searches it in short steps, so that a
 * long search does not hold up the interface. A find by pattern, a walk to the next faulty line
 * and a link to the latest fault of a kind share one finder; purpose_ records which of them asked,
 * and Show() sends the outcome to the find bar or the status line by it. Callers therefore set
 * purpose_ first and then call Search(), which starts the finder and the steps on the frame clock.
 * FrameCame() asks for a catch-up, and Sync() brings the log up to date, then the finder, and
 * restarts the steps if there is work again. A new store has to come through ShowStore(), because
 * a running search and the remembered line belong to the old one.
 */
#include "ui/journal/LogWindow.h"

#include <QAction>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "ui/logview/LogView.h"
#include "reception/LineFormat.h"
#include "ui/journal/TimeToGo.h"
#include "ui/common/WindowFont.h"
#include "ui/common/WindowPlace.h"

namespace morvenal::ui {

namespace {

using reception::LineQuery;

// Shift+Enter in the find field finds backwards, as in browsers.
class ShiftEnterFilter : public QObject {
public:
    ShiftEnterFilter(QObject* parent, std::function<void()> back) : QObject(parent), back_(std::move(back)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter,
            // so both are tested.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && key->modifiers().testFlag(Qt::ShiftModifier)) {
                back_();
                // The key is swallowed: passed on, it would make the field emit returnPressed as
                // well, and a forward search would start on top of the backward one.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> back_;
};

// The find bar's result: of no width of its own, so that what it says never
// squeezes the field beside it; a text too long for the room it is given is
// drawn cut short, and said whole in its tooltip.
class ResultLabel : public QLabel {
public:
    explicit ResultLabel(QWidget* parent) : QLabel(parent)
    {
        // With the Ignored policy a layout may take the label down to no width and disregards the
        // width in sizeHint().
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override
    {
        // The width is that of a fixed sample with two eight-digit numbers, not of the current
        // text, so the hint stays the same as results change.
        return {fontMetrics().horizontalAdvance(QStringLiteral("00000000 из 00000000")), QLabel::sizeHint().height()};
    }
    // Says text; true when it is cut short here.
    bool SetResult(const QString& text)
    {
        setText(text);
        // The drawn text may be elided, so a screen reader is given the whole of it.
        setAccessibleName(text);
        return TellWholeWhenCut();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Elision happens at painting and leaves text() untouched, which is why the tooltip and
        // FindResult() can still give the full message.
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect room = contentsRect();
        painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // A new width can cut a text that fitted before, or the reverse, so the tooltip is decided
        // again. The answer is dropped here: a resize does not repeat the text in the status line.
        TellWholeWhenCut();
    }

private:
    bool TellWholeWhenCut()
    {
        // Measured against the same contentsRect() width that paintEvent() elides to, so that the
        // tooltip and the drawing agree on what is cut.
        const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
        setToolTip(cut ? text() : QString());
        return cut;
    }
};

// The status, wrapped onto as many lines as the window's width needs: the
// status bar does not ask a label's height for its width, so the label asks
// for it itself whenever its width or text changes.
class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent) : QLabel(parent)
    {
        setWordWrap(true);
        // Messages can quote what the user typed, as GoToTime() does; as plain text it is shown
        // literally and not read as markup.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void Say(const QString& text)
    {
        setText(text);
        FitHeight();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        FitHeight();
    }

private:
    void FitHeight()
    {
        // An empty status asks for no height, so the bar can shrink back after a message of
        // several lines. The minimum is set only when it differs, since setting it can lay the bar
        // out again and lead back here through resizeEvent().
        const int wanted = text().isEmpty() ? 0 : heightForWidth(width());
        if (wanted != minimumHeight())
            setMinimumHeight(wanted);
    }
};

// The field's example, as much of it as the field has room for.
class PlaceholderFit : public QObject {
public:
    // The field is the parent and so owns this object, which is why the creator keeps no pointer
    // to it. The list must not be empty, because its last entry is the fallback.
    PlaceholderFit(QLineEdit* field, QStringList longestFirst) : QObject(field), field_(field), texts_(longestFirst)
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const int room = field_->width() - 16;
            // Starts from the last and shortest text, which is used even if it does not fit; the
            // loop then takes the first one that does, the longest possible given the order.
            QString shown = texts_.back();
            for (const QString& text : texts_)
                if (field_->fontMetrics().horizontalAdvance(text) <= room) {
                    shown = text;
                    break;
                }
            field_->setPlaceholderText(shown);
        }
        // The resize is only observed; the field must still get it to lay itself out.
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* field_;
    QStringList texts_;
};

qint64 WallMs(reception::WallClock::time_point at)
{
    // Floor rounds towards the past, also before 1970, where a plain cast would round towards
    // zero. A line at 20.1239 s gives 20.123 s, so the result is never later than the line itself.
    return std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

QString FaultText(reception::Fault fault)
{
    const std::string_view name = reception::FaultName(fault);
    // A string_view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

LogWindow::LogWindow(FrameClock& clock, const reception::FaultLimits& limits, QWidget* mainWindow)
    : QMainWindow(nullptr),
      limits_(limits),
      mainWindow_(mainWindow),
      sync_(clock, FrameClock::Rate::Ten, [this] { Sync(); }),
      step_(clock, FrameClock::Rate::Frame, [this] { StepSearch(); })
{
    setWindowTitle(QStringLiteral("Журнал"));
    setObjectName(QStringLiteral("logWindow"));
    setFont(WindowFont());
    log_ = new LogView(QString(), clock, this);
    log_->setObjectName(QStringLiteral("journal"));
    log_->setAccessibleName(QStringLiteral("Журнал"));
    // Must agree with the initial tick of showTimes_: that tick is set before its toggled signal
    // is connected, so nothing carries it over to the log.
    log_->SetShowTimes(true);
    log_->SetShowMarks(true);
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The order matters: MakeActions() needs log_ for its menu and creates tools_ for the column,
    // while ConnectEvents() below needs both these actions and the widgets of the find bar.
    MakeActions();
    column->addWidget(tools_);
    column->addWidget(log_, 1);
    column->addWidget(MakeFindBar());
    setCentralWidget(central);
    statusBar()->setSizeGripEnabled(true);
    // A label that wraps, not the bar's own message, which is cut at the
    // window's edge: a narrow window shows all it says, on two lines.
    status_ = new StatusLabel(statusBar());
    status_->setObjectName(QStringLiteral("status"));
    statusBar()->addWidget(status_, 1);
    ConnectEvents();
    resize(720, 520);
}

LogWindow::~LogWindow() = default;

void LogWindow::MakeActions()
{
    // Adding the action to the window itself lets its shortcut work whether or not a button or an
    // open menu shows it. An empty key sequence sets no shortcut; text after a tab, as in the find
    // command, is merely displayed in the menu's shortcut column.
    const auto action = [this](const QString& text, const QKeySequence& key, const char* name) {
        auto* made = new QAction(text, this);
        made->setShortcut(key);
        made->setObjectName(QString::fromLatin1(name));
        addAction(made);
        return made;
    };
    showTimes_ = action(QStringLiteral("Показывать время"), QKeySequence(), "showTimes");
    showTimes_->setCheckable(true);
    showTimes_->setChecked(true);
    showMeanings_ = action(QStringLiteral("Показывать значения"), QKeySequence(), "showMeanings");
    showMeanings_->setCheckable(true);
    // Ctrl+F is the program's own, in every window: TForm1 holds it.
    find_ = action(QStringLiteral("Найти...\tCtrl+F"), QKeySequence(), "find");
    nextFault_ = action(QStringLiteral("Следующая ошибка"), QKeySequence(Qt::Key_F8), "nextFault");
    previousFault_ = action(QStringLiteral("Предыдущая ошибка"), QKeySequence(Qt::SHIFT | Qt::Key_F8), "previousFault");
    goToTime_ = action(QStringLiteral("Перейти ко времени..."), QKeySequence(Qt::CTRL | Qt::Key_G), "goToTime");
    // The buttons say it short, so that the row fits a window as narrow as
    // the room beside the main one; their tips and the menu say it whole.
    showTimes_->setIconText(QStringLiteral("Время"));
    showTimes_->setToolTip(QStringLiteral("Показывать время"));
    showMeanings_->setIconText(QStringLiteral("Значения"));
    showMeanings_->setToolTip(QStringLiteral("Показывать значения: код, угол и шаг, или что не так"));
    find_->setIconText(QStringLiteral("Найти"));
    previousFault_->setIconText(QStringLiteral("Пред. ошибка"));
    nextFault_->setIconText(QStringLiteral("След. ошибка"));
    goToTime_->setIconText(QStringLiteral("Ко времени"));
    find_->setToolTip(QStringLiteral("Найти (Ctrl+F)"));
    nextFault_->setToolTip(QStringLiteral("Следующая ошибка (F8)"));
    previousFault_->setToolTip(QStringLiteral("Предыдущая ошибка (Shift+F8)"));
    goToTime_->setToolTip(QStringLiteral("Перейти ко времени (Ctrl+G)"));
    // These two get no button in the row and no entry in the log's menu; they exist for their
    // keys, so local pointers are enough.
    QAction* next = action(QStringLiteral("Найти далее"), QKeySequence(Qt::Key_F3), "findNext");
    QAction* previous = action(QStringLiteral("Найти ранее"), QKeySequence(Qt::SHIFT | Qt::Key_F3), "findPrevious");
    connect(next, &QAction::triggered, this, &LogWindow::FindNext);
    connect(previous, &QAction::triggered, this, &LogWindow::FindPrevious);

    // A row of buttons for the window's commands.  Not a QToolBar: under
    // Wine, making one never returns.
    tools_ = new QWidget(this);
    tools_->setObjectName(QStringLiteral("journalTools"));
    auto* grid = new QGridLayout(tools_);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setSpacing(2);
    for (QAction* command : {showTimes_, showMeanings_, find_, previousFault_, nextFault_, goToTime_}) {
        auto* button = new QToolButton(tools_);
        // The button follows its action: short text, tip and tick all come from it, and a click
        // triggers it, so the row needs no connections of its own.
        button->setDefaultAction(command);
        button->setAutoRaise(true);
        toolButtons_.push_back(button);
    }
    // Starts with one row and sets toolsPerRow_, which resizeEvent() compares against.
    ArrangeTools(static_cast<int>(toolButtons_.size()));
    // Without the Ignored width the row would hold the window at least as wide as all the buttons
    // together, and resizeEvent() would get no chance to fold it.
    tools_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The menu holds the very actions the buttons use, so ticks and shortcuts stay the same in
    // both places.
    log_->SetMenuAdditions([this](QMenu& menu) {
        menu.addAction(showTimes_);
        menu.addAction(showMeanings_);
        menu.addAction(find_);
        menu.addAction(nextFault_);
        menu.addAction(previousFault_);
        menu.addAction(goToTime_);
        menu.addSeparator();
    });
}

// Deals the buttons out row by row. perRow must be above zero, as it divides the index: with three
// to a row, the button at index 4 goes to row 1, column 1.
void LogWindow::ArrangeTools(int perRow)
{
    auto* grid = static_cast<QGridLayout*>(tools_->layout());
    for (QToolButton* button : toolButtons_)
        grid->removeWidget(button);
    for (std::size_t i = 0; i < toolButtons_.size(); ++i)
        grid->addWidget(toolButtons_[i], static_cast<int>(i) / perRow, static_cast<int>(i) % perRow);
    // The empty column after the last button takes the spare width and keeps the buttons to the
    // left. The loop runs one past the button count so that the previous stretch is cleared: going
    // from six to three per row, column 3 gets it and column 6 loses it.
    for (int column = 0; column <= static_cast<int>(toolButtons_.size()); ++column)
        grid->setColumnStretch(column, column == perRow);
    toolsPerRow_ = perRow;
}

void LogWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Moves, resizes, showing, hiding and the two display toggles share this one signal. It says
    // nothing of what changed, so a listener has to ask the window.
    emit RememberedChanged();
}

void LogWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    emit RememberedChanged();
}

void LogWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    emit RememberedChanged();
}

void LogWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    emit RememberedChanged();
    // The buttons in two rows where one row would cut their names short.
    int wanted = 0;
    // Two pixels per button stand for the grid's spacing, one gap more than there is. Six buttons
    // of 90 come to 552, with the margins 560: at that width they stay in one row, at 559 they
    // fold to three per row.
    for (QToolButton* button : toolButtons_)
        wanted += button->sizeHint().width() + 2;
    const QMargins margins = tools_->layout()->contentsMargins();
    const int perRow = wanted + margins.left() + margins.right() <= width()
        ? static_cast<int>(toolButtons_.size())
        : (static_cast<int>(toolButtons_.size()) + 1) / 2;
    // Rearranged only when the count per row changes, not on each step of a drag.
    if (perRow != toolsPerRow_)
        ArrangeTools(perRow);
}

QWidget* LogWindow::MakeFindBar()
{
    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("findBar"));
    auto* row = new QHBoxLayout(findBar_);
    row->setContentsMargins(4, 2, 4, 2);
    auto* title = new QLabel(QStringLiteral("Найти:"), findBar_);
    findText_ = new QLineEdit(findBar_);
    findText_->setObjectName(QStringLiteral("findText"));
    findText_->setAccessibleName(QStringLiteral("Найти"));
    findText_->setPlaceholderText(QStringLiteral("68 01 ?? 02  или  код 1234"));
    // The texts go in longest first, as PlaceholderFit expects; the full example set above is what
    // it starts from.
    new PlaceholderFit(findText_, {findText_->placeholderText(), QStringLiteral("68 01 ?? 02")});
    // Room for a codegram's bytes at least, whatever the result beside it says.
    findText_->setMinimumWidth(findText_->fontMetrics().horizontalAdvance(QStringLiteral("68 01 ?? 02")) + 16);
    findText_->setToolTip(QStringLiteral("Байты в HEX, через пробел или подряд, ?? — любой байт; или \"код N\" "
                                         "(N десятичное или 0x...). Enter, F3 — далее; Shift+Enter, Shift+F3 — "
                                         "ранее; Esc — прервать поиск или закрыть."));
    title->setBuddy(findText_);
    findPrevious_ = new QToolButton(findBar_);
    findPrevious_->setText(QStringLiteral("Ранее"));
    findPrevious_->setToolTip(QStringLiteral("Найти ранее (Shift+F3)"));
    findNext_ = new QToolButton(findBar_);
    findNext_->setText(QStringLiteral("Далее"));
    findNext_->setToolTip(QStringLiteral("Найти далее (F3)"));
    findResult_ = new ResultLabel(findBar_);
    findResult_->setObjectName(QStringLiteral("findResult"));
    auto* close = new QToolButton(findBar_);
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("Закрыть (Esc)"));
    close->setAccessibleName(QStringLiteral("Закрыть поиск"));
    row->addWidget(title);
    // The field gets two parts of the spare width to the result's one.
    row->addWidget(findText_, 2);
    row->addWidget(findPrevious_);
    row->addWidget(findNext_);
    row->addWidget(findResult_, 1);
    row->addWidget(close);
    // Unlike Escape, which first stops a search and closes the bar on a further press, this button
    // does both at once.
    connect(close, &QToolButton::clicked, this, [this] {
        finder_.Cancel();
        step_.Stop();
        findBar_->hide();
        log_->setFocus();
    });
    findText_->installEventFilter(new ShiftEnterFilter(this, [this] { FindPrevious(); }));
    findBar_->hide();
    return findBar_;
}

void LogWindow::ConnectEvents()
{
    // A change made in code through SetShowTimes() arrives here too, so the log and the remembered
    // state follow in either case.
    connect(showTimes_, &QAction::toggled, this, [this](bool on) {
        log_->SetShowTimes(on);
        emit RememberedChanged();
    });
    connect(showMeanings_, &QAction::toggled, this, [this](bool on) {
        log_->SetShowMeanings(on);
        emit RememberedChanged();
    });
    connect(find_, &QAction::triggered, this, &LogWindow::ShowFind);
    connect(nextFault_, &QAction::triggered, this, [this] { NextFault(false); });
    connect(previousFault_, &QAction::triggered, this, [this] { NextFault(true); });
    connect(goToTime_, &QAction::triggered, this, &LogWindow::AskForTime);
    connect(findText_, &QLineEdit::returnPressed, this, &LogWindow::FindNext);
    // textEdited comes from the user's typing and not from setText(), which is why SetFindText()
    // cancels and clears by itself. A result for the old text must not appear beside the new one.
    connect(findText_, &QLineEdit::textEdited, this, [this] {
        finder_.Cancel();
        SetFindResult(QString());
    });
    connect(findNext_, &QToolButton::clicked, this, &LogWindow::FindNext);
    connect(findPrevious_, &QToolButton::clicked, this, &LogWindow::FindPrevious);
}

// One report may carry a found line, a miss or a count, and each is tested by itself. In a find
// the line usually comes first with "найдено, считаю...", which the count then replaces.
void LogWindow::Show(const reception::LogFinder::Told& told)
{
    if (!told.Anything())
        return;
    if (told.found) {
        const std::uint64_t line = *told.found;
        // The selection is also the state of the walk: the next search takes its origin from it,
        // so going on from a result needs no position kept elsewhere.
        log_->SelectChunk(line);
        switch (purpose_) {
        case Purpose::Find:
            SetFindResult(QStringLiteral("найдено, считаю..."));
            break;
        case Purpose::Link:
            // Kept for the next click on the same link, which walks on from here, and for the
            // count below, which names this line.
            linkLine_ = line;
            [[fallthrough]];
        case Purpose::Fault:
            SayLine(line);
            break;
        }
    }
    if (told.notFound) {
        switch (purpose_) {
        case Purpose::Find:
            SetFindResult(QStringLiteral("не найдено"));
            break;
        case Purpose::Fault:
            Say(QStringLiteral("Ошибок в журнале нет"));
            break;
        case Purpose::Link:
            // The count is since the tool window's reset, the log since the
            // port was switched (or the log began anew), and two losses
            // with no line between mark one line.
            Say(linkCounted_ > 0 ? QStringLiteral("Таких строк в журнале нет (счёт %1: они были до начала журнала, "
                                                  "или строки после них ещё не пришли)")
                                       .arg(linkCounted_)
                                 : QStringLiteral("Таких строк в журнале нет"));
            break;
        }
    }
    if (told.counted) {
        const QString text = QStringLiteral("%1 из %2").arg(told.counted->index).arg(told.counted->total);
        if (purpose_ == Purpose::Find)
            SetFindResult(text);
        else if (linkFault_ && purpose_ == Purpose::Link && linkLine_)
            Say(QStringLiteral("%1: %2, строка %3, %4%5")
                    .arg(FaultText(*linkFault_), text)
                    .arg(*linkLine_ + 1)
                    .arg(LineTimeText(*linkLine_),
                         linkCounted_ > told.counted->total
                             ? QStringLiteral("; счёт %1: остальные были до начала журнала или пришлись на ту же "
                                              "строку")
                                   .arg(linkCounted_)
                             : QString()));
    }
    emit Moved();
}

void LogWindow::StepSearch()
{
    // The outcome is shown before asking whether the finder is still busy, so that the last step's
    // result is not lost when the stepping stops.
    Show(finder_.Step(kSearchStep));
    if (!finder_.Busy())
        step_.Stop();
}

void LogWindow::ShowStore(std::shared_ptr<const reception::ChunkStore> store)
{
    // Cancelled before the store is swapped, as the search was started on the old one. With
    // linkLine_ cleared, the next link click starts from the newest line even for the same fault.
    finder_.Cancel();
    linkLine_.reset();
    log_->ShowStore(std::move(store));
    SetFindResult(QString());
    // What it said was of the old log's lines.
    Say(QString());
}

void LogWindow::FrameCame()
{
    // Nothing is drawn here: the work is left to Sync() on the clock, at a lower rate while the
    // log cannot keep up.
    sync_.SetRate(log_->Outpaced() ? FrameClock::Rate::Four : FrameClock::Rate::Ten);
    sync_.Once();
}

void LogWindow::Sync()
{
    // Caught up now: a catch-up still asked for is not needed.
    sync_.Stop();
    log_->Sync();
    // The log is brought up to date before this, because a line found among the new ones is
    // selected in it. StepSearch() stops the stepping once the finder is idle, so it is started
    // again when the new lines give it work.
    Show(finder_.CatchUp());
    if (finder_.Busy())
        step_.Start();
}

void LogWindow::PlaceAt(const QRect& geometry)
{
    const QRect fitted = FitOnScreens(geometry, mainWindow_);
    // The size is the inner one and the position that of the frame, which is what resize() and
    // move() respectively take.
    resize(fitted.size());
    move(fitted.topLeft());
    // Keeps ShowBeside() from replacing a remembered place with the default one.
    placed_ = true;
}

void LogWindow::ShowBeside()
{
    if (!placed_) {
        // To the right of the main window, narrower if need be, rather than
        // over it.
        PlaceBesideBeforeShown(this, mainWindow_, 0, Side::Right);
        placed_ = true;
        show();
        // The true frame is known only after the window system has dealt with show(), so the check
        // waits for the event loop. With this as the context, the call is dropped if the window is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { KeepWhollyOnScreen(this); });
    } else {
        show();
    }
    // Calling show() on a minimized window leaves it minimized, so it is restored separately.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void LogWindow::ShowFind()
{
    ShowBeside();
    findBar_->show();
    findText_->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces it, while Enter repeats the search.
    findText_->selectAll();
}

void LogWindow::SetFindText(const QString& text)
{
    findText_->setText(text);
    finder_.Cancel();
    SetFindResult(QString());
}

void LogWindow::FindNext()
{
    StartFind(Direction::Forward);
}

void LogWindow::FindPrevious()
{
    StartFind(Direction::Back);
}

void LogWindow::StartFind(Direction direction)
{
    // isVisible() is also false when the bar is open but the window is hidden, so the window is
    // brought up then too. Text left from an earlier find is searched at once; with an empty field
    // the user is left to type.
    if (!findBar_->isVisible()) {
        ShowFind();
        if (findText_->text().trimmed().isEmpty())
            return;
    }
    std::string why;
    const std::optional<LineQuery> query = LineQuery::Parse(findText_->text().toStdString(), &why);
    if (!query) {
        // An empty field is no error and clears the result; otherwise the parser's reason is
        // shown.
        SetFindResult(findText_->text().trimmed().isEmpty() ? QString() : QString::fromStdString(why));
        return;
    }
    // Set before Search(), which reads it to choose where "ищу..." or the empty-log message goes.
    purpose_ = Purpose::Find;
    Search(*query, direction, true);
}

void LogWindow::Search(LineQuery query, Direction direction, bool count, std::optional<std::uint64_t> origin)
{
    const std::shared_ptr<const reception::ChunkStore>& store = log_->Store();
    if (!store || store->LineCount() == 0) {
        // Also ends an earlier search, whose late result would otherwise replace the message.
        finder_.Cancel();
        Tell(QStringLiteral("журнал пуст"));
        return;
    }
    if (purpose_ == Purpose::Find)
        SetFindResult(QStringLiteral("ищу..."));
    // A given origin overrides the selection; ShowLatestFault() uses this to start from the newest
    // line or from the one it showed last.
    finder_.Start(store, std::move(query), origin ? *origin : SearchOrigin(direction), direction, count);
    step_.Start();
}

std::uint64_t LogWindow::SearchOrigin(Direction direction) const
{
    const std::uint64_t shown = log_->HasSelection() ? log_->SelectionStart().line : log_->Cursor().line;
    // The view numbers marks as lines of their own while the finder counts chunks, so the position
    // is converted first. With chunk 10 selected, forward starts at 11 so as not to find 10 again,
    // and back passes 10 itself.
    const std::uint64_t line = log_->ChunkOfLine(shown);
    // A mark selected stands before its chunk: going forward, that chunk
    // is the next.
    if (direction == Direction::Forward && log_->HasSelection() && !log_->IsMark(shown))
        return line + 1;
    return line;
}

void LogWindow::CancelFind()
{
    // One press does one thing: a running search is stopped, whatever started it, and the bar
    // stays; a further press hides the bar.
    if (finder_.Busy()) {
        finder_.Cancel();
        Tell(QStringLiteral("поиск прерван"));
        return;
    }
    if (findBar_->isVisible()) {
        findBar_->hide();
        log_->setFocus();
    }
}

void LogWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        CancelFind();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void LogWindow::NextFault(bool back)
{
    // The last argument asks for no count, so the status keeps the line number that SayLine() puts
    // there.
    purpose_ = Purpose::Fault;
    Search(LineQuery::Faulty(reception::Fault::Any), back ? Direction::Back : Direction::Forward, false);
    // Its first step at once: the next fault is nearly always a look-up in
    // the store's list of faulty lines, shown without waiting for a frame.
    if (Searching())
        StepSearch();
}

void LogWindow::ShowLatestFault(reception::Fault fault, std::uint64_t counted)
{
    ShowBeside();
    // Stored before the search, because the messages in Show() quote it and the first step may
    // already run below.
    linkCounted_ = counted;
    const bool again = linkFault_ == fault && linkLine_ && log_->HasSelection()
        && !log_->IsMark(log_->SelectionStart().line) && log_->ChunkOfLine(log_->SelectionStart().line) == *linkLine_;
    linkFault_ = fault;
    if (!again)
        linkLine_.reset();
    purpose_ = Purpose::Link;
    // Walking back from the line shown last, or from the newest.
    Search(LineQuery::Faulty(fault, limits_), Direction::Back, true,
           again ? *linkLine_ : log_->ChunkOfLine(log_->LineCount()));
    // Its first step at once, as the next fault's: a click answered in the
    // click's own wake, and a walk back through a week a frame sooner.
    if (Searching())
        StepSearch();
}

QString LogWindow::LineTimeText(std::uint64_t line) const
{
    const std::shared_ptr<const reception::ChunkStore>& store = log_->Store();
    // No store or a line past the end gives an empty text, so AskForTime() can call this on an
    // empty log and offer an empty field.
    if (!store || line >= store->LineCount())
        return {};
    // The buffer holds exactly the text with no room for a terminator, hence the explicit length
    // below.
    char text[reception::TimeOfDayText::kLength];
    reception::TimeOfDayText().Write(store->LineWallTime(line), text);
    return QString::fromLatin1(text, reception::TimeOfDayText::kLength);
}

// Returns true only when a line was selected; on failure the selection stays and the status says
// why.
bool LogWindow::GoToTime(const QString& text)
{
    const std::shared_ptr<const reception::ChunkStore>& store = log_->Store();
    if (!store || store->LineCount() == 0) {
        Say(QStringLiteral("Журнал пуст"));
        return false;
    }
    const std::uint64_t lines = store->LineCount();
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(WallMs(store->LineWallTime(0)));
    const std::optional<TimeToGo> to = ParseTimeToGo(text, first);
    if (!to) {
        Say(QStringLiteral("\"%1\" — не время: ЧЧ:ММ:СС.ммм или ГГГГ-ММ-ДД ЧЧ:ММ:СС").arg(text.trimmed()));
        return false;
    }
    // Before the first line at the precision typed, or after the last:
    // told apart before the time is taken to the log's nanoseconds, which
    // end in 2262.
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(WallMs(store->LineWallTime(lines - 1)));
    const auto outside = [&] {
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
        Say(QStringLiteral("%1 — вне журнала: в журнале строки с %2 по %3")
                .arg(to->at.toString(format), first.toString(format), last.toString(format)));
        return false;
    };
    // The first line's time is cut to the precision typed. If it is 10:15:20.500 and the user
    // types 10:15:20, the plain comparison would refuse a time in the very second the log begins;
    // cut to 10:15:20.000, it is accepted.
    if (to->at < Truncated(first, to->precisionMs) || to->at > last)
        return outside();
    const auto wall = reception::WallClock::time_point(std::chrono::duration_cast<reception::WallClock::duration>(
        std::chrono::milliseconds(to->at.toMSecsSinceEpoch())));
    const std::uint64_t line = store->FirstLineAtOrAfter(store->TicksOf(wall));
    // An index equal to the line count means that no line is at or after that time, and nothing
    // may be selected there.
    if (line >= lines)
        return outside();
    // Otherwise a search still running could move the selection away from the time just asked for.
    finder_.Cancel();
    log_->SelectChunk(line);
    SayLine(line);
    emit Moved();
    return true;
}

void LogWindow::AskForTime()
{
    ShowBeside();
    // The field is filled with the time of the selected line, or of the first line when nothing is
    // selected.
    const std::uint64_t line = log_->HasSelection() ? log_->ChunkOfLine(log_->SelectionStart().line) : 0;
    // Held by a guard: the window, and the dialog with it, may be gone when
    // the dialog's loop returns.
    const QPointer<QInputDialog> ask = new QInputDialog(this);
    ask->setWindowTitle(QStringLiteral("Перейти ко времени"));
    // On two lines, and the dialog as wide as the longer: one long line was
    // cut where the style makes the dialog narrower than its label.
    ask->setLabelText(QStringLiteral("Время (ЧЧ:ММ:СС.ммм)\nили дата и время (ГГГГ-ММ-ДД ЧЧ:ММ:СС):"));
    ask->setTextValue(LineTimeText(line));
    ask->setMinimumWidth(ask->fontMetrics().horizontalAdvance(QStringLiteral("или дата и время (ГГГГ-ММ-ДД ЧЧ:ММ:СС):"))
                         + 48);
    // exec() runs an event loop of its own, in which the log can grow or be replaced; GoToTime()
    // therefore fetches the store afresh.
    const bool ok = ask->exec() == QDialog::Accepted;
    if (!ask)
        return;
    // The text is taken before the dialog is deleted, and the dialog is gone before the jump.
    const QString text = ask->textValue();
    delete ask;
    if (ok)
        GoToTime(text);
}

// Messages are written in lower case for the find bar and gain a capital for the status line:
// "журнал пуст" becomes "Журнал пуст".
void LogWindow::Tell(const QString& text)
{
    if (purpose_ == Purpose::Find)
        SetFindResult(text);
    else
        Say(text.left(1).toUpper() + text.mid(1));
    emit Moved();
}

void LogWindow::SayLine(std::uint64_t line)
{
    const std::shared_ptr<const reception::ChunkStore>& store = log_->Store();
    Say(QStringLiteral("Строка %1 из %2, %3")
            .arg(line + 1)
            .arg(store ? store->LineCount() : 0)
            .arg(LineTimeText(line)));
}

void LogWindow::Say(const QString& text)
{
    // The cast relies on the constructor having made status_ a StatusLabel; going through its
    // Say() rather than setText() also refits the height.
    static_cast<StatusLabel*>(status_)->Say(text);
}

// An empty text is never cut, so clearing the bar leaves the status as it was; ShowStore() clears
// that separately.
void LogWindow::SetFindResult(const QString& text)
{
    // Cut short in the bar, it is said whole where there is room for it.
    if (static_cast<ResultLabel*>(findResult_)->SetResult(text))
        Say(text.left(1).toUpper() + text.mid(1));
}

QString LogWindow::FindResult() const
{
    return findResult_->text();
}

QString LogWindow::StatusText() const
{
    return status_->text();
}

bool LogWindow::ShowsTimes() const
{
    // The action's tick is the state itself; there is no second flag to keep in step.
    return showTimes_->isChecked();
}

void LogWindow::SetShowTimes(bool on)
{
    // Works through the toggled signal, which updates the log and announces the change; setting
    // the value it already has does nothing.
    showTimes_->setChecked(on);
}

bool LogWindow::ShowsMeanings() const
{
    return showMeanings_->isChecked();
}

void LogWindow::SetShowMeanings(bool on)
{
    showMeanings_->setChecked(on);
}

}  // namespace morvenal::ui
