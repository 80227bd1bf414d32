/*
 * Builds a small fixed-size window that stays on top and holds a port selector, a log, a two-row
 * readout and a status bar. The constructor makes the widgets, then wires their signals to the
 * callbacks in asks_, which decide what a user action does. Results come back through ShowPorts,
 * ShowLink, ShowReadout and ShowStore; ShowLink only sets a flag, which the one-second timer
 * copies to the status bar. The callbacks are to be set before Start, because Start asks for the
 * link at once.
 */
#include "ui/main/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "ui/common/WindowFont.h"
#include "ui/logview/LineSource.h"
#include "ui/logview/LogView.h"
#include "ui/main/PortBox.h"

using namespace morvenal;

namespace {

// Enabled but neither selectable nor editable: a disabled cell would look greyed and would not
// pass on the double click that ConnectEvents waits for. The table owns the item once setItem
// takes it.
QTableWidgetItem* KeyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// Selectable as well, so in row selection only the value cells can be marked. The text stays empty
// until ShowReadout fills it.
QTableWidgetItem* ValueItem()
{
    auto* item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

// The three services are kept as references and must outlive the window. ConnectEvents comes after
// the Make functions because it dereferences the widgets they return; the callbacks are still
// empty here, which is harmless since the lambdas look them up only when they run.
TForm1::TForm1(ui::MessageBoxes& boxes, ui::ErrorReporter& errors, ui::FrameClock& clock, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint),
      boxes_(boxes),
      errors_(errors),
      clock_(clock)
{
    SetUpWindow();
    txt1 = MakeLog();
    lcom = MakePortSelector();
    list = MakeReadout();
    StatusBar1 = MakeStatusBar();
    Timer1 = MakeTimer();
    ConnectEvents();
    // Centres the client area, leaving the title bar out of the sum. On a free area of 1920 by
    // 1040 at the origin the centres are (959, 519) and (211, 86), so the window goes to (748,
    // 433).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::Start()
{
    // Started before FormCreate, so the status bar is polled even when FormCreate fails and
    // Guarded reports the error.
    Timer1->start();
    Guarded([this] { FormCreate(); });
}

void TForm1::SetUpWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("  Прием кодограммы азимута с ПЛИС по псевдо-UART"));
    // No layout is used: the children are placed by fixed coordinates that add up to this size, so
    // a change here has to be carried into each setGeometry.
    setFixedSize(423, 174);
    setFont(ui::WindowFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
}

ui::LogView* TForm1::MakeLog()
{
    auto* log = new ui::LogView(QStringLiteral("тут ответ..."), clock_, this);
    log->setObjectName(QStringLiteral("txt1"));
    log->setGeometry(8, 39, 178, 108);
    return log;
}

QComboBox* TForm1::MakePortSelector()
{
    auto* selector = new ui::PortBox(this);
    // The list follows what is plugged in now.
    selector->SetBeforeDropDown([this] { Guarded([this] { Ask(asks_.refreshPorts); }); });
    selector->setObjectName(QStringLiteral("lcom"));
    selector->setGeometry(8, 8, 178, 21);
    // Must precede the calls below, since the combo box has no line edit, and lineEdit() returns
    // null, until it is editable.
    selector->setEditable(true);
    // The text is the port name exactly as typed: no completion, and Enter
    // does not add it to the list.  Enter and leaving the field change no
    // text, yet the combo box would report them as a choice from the list
    // and the switch would reopen the port and clear the log.
    selector->setCompleter(nullptr);
    selector->setInsertPolicy(QComboBox::NoInsert);
    QObject::disconnect(selector->lineEdit(), SIGNAL(returnPressed()), selector, nullptr);
    QObject::disconnect(selector->lineEdit(), SIGNAL(editingFinished()), selector, nullptr);
    for (const char* name : link::PortNames)
        selector->addItem(QString::fromLatin1(name));
    // Set after the entries are added, because the first entry added to an empty box becomes
    // current and puts its own name in the field.
    selector->setEditText(QStringLiteral("COM1"));
    return selector;
}

QTableWidget* TForm1::MakeReadout()
{
    auto* table = new QTableWidget(2, 2, this);
    table->setObjectName(QStringLiteral("list"));
    table->setGeometry(192, 8, 224, 139);
    table->setHorizontalHeaderLabels({QStringLiteral("Наименование:"), QStringLiteral("Значение, HEX (DEC):")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setFixedHeight(16);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The vertical header sets the row heights even while hidden. With 16 for the column header
    // and for each of two rows, 48 of the table's 139 pixels are used.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setMinimumSectionSize(16);
    table->verticalHeader()->setDefaultSectionSize(16);
    // The columns take 100 + 118 = 218 of the 224 pixels, which leaves 6 for the frame; the scroll
    // bars are off, so wider columns would be cut.
    table->setColumnWidth(0, 100);
    table->setColumnWidth(1, 118);
    table->setShowGrid(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setItem(0, 0, KeyItem(QStringLiteral("Код азимута")));
    table->setItem(1, 0, KeyItem(QStringLiteral("Кол-во данных")));
    table->setItem(0, 1, ValueItem());
    table->setItem(1, 1, ValueItem());
    return table;
}

QStatusBar* TForm1::MakeStatusBar()
{
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // Lies along the bottom edge: 155 + 19 = 174, the window's height.
    bar->setGeometry(0, 155, 423, 19);
    bar->setSizeGripEnabled(false);
    bar->setContentsMargins(0, 0, 0, 0);
    const int panelWidths[2] = {190, 50};
    for (int i = 0; i < 2; ++i) {
        // The bar owns the labels; panels_ only points to them for SetPanelText.
        panels_[i] = new QLabel(bar);
        panels_[i]->setFixedWidth(panelWidths[i]);
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addWidget(panels_[i]);
    }
    panels_[kLinkPanel]->setText(QStringLiteral("not connected..."));
    return bar;
}

QTimer* TForm1::MakeTimer()
{
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("Timer1"));
    timer->setInterval(1000);
    return timer;
}

void TForm1::ConnectEvents()
{
    // The reporter is given the same message twice, as UTF-8 and as a QString.
    connect(txt1, &ui::LogView::ErrorOccurred, this,
            [this](const QString& message) { errors_.Report(message.toStdString(), message); });
    txt1->SetMenuAdditions([this](QMenu& menu) { AddLogMenuEntries(menu); });
    // Ctrl+F in any of the program's windows opens the log's find bar.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::ApplicationShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // Not from inside a dialog that waits for an answer (a file's name).
        if (!QApplication::activeModalWidget())
            Ask(asks_.showFind);
    });
    // The signal also carries the column, which is dropped here: either cell of the azimuth row
    // will do.
    connect(list, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (row == 0)
            Ask(asks_.showAzimuth);
    });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    // One switch per user action: a keystroke, or a choice from the list
    // (the same entry again included).  The program's own changes to the
    // selector raise neither.
    connect(lcom->lineEdit(), &QLineEdit::textEdited, this, [this] { Guarded([this] { lcomChange(); }); });
    connect(lcom, &QComboBox::activated, this, [this] { Guarded([this] { lcomChange(); }); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    // Comes before the link is brought up. Should it throw, the link is not asked for and Guarded
    // in Start shows the error.
    boxes_.ShowStartup(this);
    // No double buffering to turn on: Qt paints every widget through a back
    // buffer of its own.
    Ask(asks_.bringUpLink);
}

void TForm1::lcomChange()
{
    // Runs on each keystroke, with whatever the field then holds: typing COM12 into an empty field
    // asks for C, CO, COM, COM1 and COM12 in turn.
    if (asks_.switchPort)
        asks_.switchPort(lcom->currentText().toStdString());
}

void TForm1::Timer1Timer()
{
    // Reads the flag left by ShowLink, so a change shows up to a second late.
    SetPanelText(kLinkPanel, PortConnected() ? QStringLiteral("connected!") : QStringLiteral("not connected..."));
    SetPanelText(1, QString());
}

void TForm1::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Qt reports moves made by the program too, not only the user's drags, so the callback may
    // also run for the placing done in the constructor.
    if (asks_.moved)
        asks_.moved();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A tool window does not end the event loop by itself.
    event->accept();
    // Only tells the event loop to return, so this handler still finishes first.
    QCoreApplication::exit(0);
}

void TForm1::ShowPorts(const std::vector<link::LinkControl::ListedPort>& ports, const std::string& chosen)
{
    // Neither raises the switch: only the user's keystrokes and choices do.
    lcom->clear();
    for (const link::LinkControl::ListedPort& port : ports) {
        lcom->addItem(ui::FromUtf8(port.name));
        // The entry just added is the last one, so its index is the count less one: 2 after the
        // third port.
        lcom->setItemData(lcom->count() - 1, ui::FromUtf8(port.description), Qt::ToolTipRole);
    }
    // Has to come last, as clearing and refilling the list overwrite the field. The chosen name
    // need not be in the list.
    lcom->setEditText(ui::FromUtf8(chosen));
}

void TForm1::ShowStore(std::shared_ptr<const reception::ChunkStore> store)
{
    txt1->ShowStore(std::move(store));
}

// The index is not checked: it must be 0 or 1.
void TForm1::SetPanelText(int panel, const QString& text)
{
    // Repainted only when it reads differently.
    if (panels_[panel]->text() != text)
        panels_[panel]->setText(text);
}

void TForm1::SyncLog()
{
    txt1->Sync();
}

void TForm1::ShowReadout(const std::string& code, const std::string& count)
{
    const QString codeText = ui::FromUtf8(code);
    // item() returns null for a cell that was never given an item, so this relies on the value
    // items MakeReadout puts in column 1.
    if (list->item(0, 1)->text() != codeText)
        list->item(0, 1)->setText(codeText);
    const QString countText = ui::FromUtf8(count);
    if (list->item(1, 1)->text() != countText)
        list->item(1, 1)->setText(countText);
}

void TForm1::AddLogMenuEntries(QMenu& menu)
{
    // Asked anew for each menu. With no source set, the defaults stand: not capturing,
    // reconnecting, not remembering.
    const MenuState state = menuState_ ? menuState_() : MenuState();
    menu.addAction(QStringLiteral("Азимут..."), this, [this] { Ask(asks_.showAzimuth); });
    menu.addAction(QStringLiteral("Журнал..."), this, [this] { Ask(asks_.showLog); });
    // Text after the tab is only displayed in the shortcut column; the key itself is handled by
    // the QShortcut in ConnectEvents.
    menu.addAction(QStringLiteral("Найти...\tCtrl+F"), this, [this] { Ask(asks_.showFind); });
    menu.addSeparator();
    // Start and stop are enabled by opposite values of one flag, so just one of them can be
    // picked.
    menu.addAction(QStringLiteral("Записывать в файл..."), this,
                   [this] { Guarded([this] { Ask(asks_.startCapture); }); })
        ->setEnabled(!state.capturing);
    menu.addAction(QStringLiteral("Остановить запись"), this, [this] { Ask(asks_.stopCapture); })
        ->setEnabled(state.capturing);
    menu.addSeparator();
    QAction* reconnect = menu.addAction(QStringLiteral("Переподключаться"));
    reconnect->setCheckable(true);
    // Set before toggled is connected, so showing the present state does not count as the user
    // changing it.
    reconnect->setChecked(state.reconnecting);
    // An entry with no callback is greyed out, which is why the toggled handler can call it
    // without the test that Ask makes; calling an empty std::function throws.
    reconnect->setEnabled(static_cast<bool>(asks_.setReconnecting));
    connect(reconnect, &QAction::toggled, this, [this](bool on) { asks_.setReconnecting(on); });
    QAction* remember = menu.addAction(QStringLiteral("Запоминать настройки"));
    remember->setCheckable(true);
    remember->setChecked(state.remembering);
    remember->setEnabled(static_cast<bool>(asks_.setRemembering));
    connect(remember, &QAction::toggled, this, [this](bool on) { Guarded([this, on] { asks_.setRemembering(on); }); });
}
