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

#include "ui/azimuth/AzimuthWindow.h"
#include "base/Visible.h"
#include "ui/logview/LogSave.h"
#include "ui/logview/LineSource.h"
#include "ui/logview/LogView.h"
#include "ui/journal/LogWindow.h"
#include "reception/LineFormat.h"
#include "ui/common/WindowFont.h"
#include "ui/main/PortBox.h"

using namespace morvenal;

namespace {

QTableWidgetItem* KeyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

QTableWidgetItem* ValueItem()
{
    auto* item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QString AskCaptureFile(QWidget* owner, const QString& suggested)
{
    return ui::AskWhereToWrite(owner, suggested, QStringLiteral("Записывать в файл"));
}

}  // namespace

TForm1::TForm1(ui::MessageBoxes& boxes, ui::FrameClock& clock, reception::Run& run, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint),
      boxes_(boxes),
      clock_(clock),
      run_(run),
      readout_(clock, ui::FrameClock::Rate::Ten, [this] { ShowReadout(); }),
      chooseCaptureFile_(AskCaptureFile)
{
    SetUpWindow();
    txt1 = MakeLog();
    lcom = MakePortSelector();
    list = MakeReadout();
    StatusBar1 = MakeStatusBar();
    Timer1 = MakeTimer();
    ConnectEvents();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::Start(const std::string& port)
{
    startPort_ = port;
    Timer1->start();
    Guarded([this] { FormCreate(); });
}

void TForm1::SetUpWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("  Прием кодограммы азимута с ПЛИС по псевдо-UART"));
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
    selector->SetBeforeDropDown([this] {
        if (link_)
            Guarded([this] { link_->RescanPorts(); });
    });
    selector->setObjectName(QStringLiteral("lcom"));
    selector->setGeometry(8, 8, 178, 21);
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
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setMinimumSectionSize(16);
    table->verticalHeader()->setDefaultSectionSize(16);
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
    bar->setGeometry(0, 155, 423, 19);
    bar->setSizeGripEnabled(false);
    bar->setContentsMargins(0, 0, 0, 0);
    const int panelWidths[2] = {190, 50};
    for (int i = 0; i < 2; ++i) {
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
    connect(txt1, &ui::LogView::ErrorOccurred, this,
            [this](const QString& message) { ReportError(message.toStdString(), message); });
    txt1->SetMenuAdditions([this](QMenu& menu) { AddLogMenuEntries(menu); });
    // Ctrl+F in any of the program's windows opens the log's find bar.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::ApplicationShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // Not from inside a dialog that waits for an answer (a file's name).
        if (!QApplication::activeModalWidget())
            ShowFind();
    });
    connect(list, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (row == 0)
            ShowAzimuth();
    });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    // One switch per user action: a keystroke, or a choice from the list
    // (the same entry again included).  The program's own changes to the
    // selector raise neither.
    connect(lcom->lineEdit(), &QLineEdit::textEdited, this, [this] { Guarded([this] { lcomChange(); }); });
    connect(lcom, &QComboBox::activated, this, [this] { Guarded([this] { lcomChange(); }); });
}

TForm1::~TForm1()
{
    // The windows' ticks go before the clock does.
    delete azimuthWindow_;
    logWindow_.reset();
}

void TForm1::ShowError(const std::exception& error)
{
    // The box keeps the exact text; its details and a terminal also get the
    // device and the system's reason.
    const auto* port = dynamic_cast<const link::EComPort*>(&error);
    std::string details = port ? link::DetailsOf(*port) : std::string();
    // The first box after the start says which ports are there and were
    // refused, and why: with none listed, it is about an empty name, and
    // it says so and what to check.  The terminal gets the same.
    std::string told;
    if (!toldRefusals_) {
        toldRefusals_ = true;
        const auto add = [&told](const std::string& text) { told += (told.empty() ? "" : "\n") + text; };
        if (link_ && Items().empty())
            add(link::NoPortAdvice());
        if (link_ && !link_->ScanRefusals().empty()) {
            add("Порты есть, но не открылись:");
            // What helps is said once, however many ports it helps.
            std::vector<std::string> remedies;
            for (const link::LinkControl::Refusal& refused : link_->ScanRefusals()) {
                add(refused.name + " — " + refused.error.Where());
                const std::string remedy = link::RemedyOf(refused.error);
                if (!remedy.empty() && std::find(remedies.begin(), remedies.end(), remedy) == remedies.end())
                    remedies.push_back(remedy);
            }
            for (const std::string& remedy : remedies)
                add(remedy);
        }
        if (!told.empty())
            details += std::string(details.empty() ? "" : "\n\n") + told;
    }
    ReportError(port ? port->Detail() : std::string(error.what()), QString::fromUtf8(error.what()),
                ui::FromUtf8(details), told);
}

void TForm1::ReportError(const std::string& line, const QString& message, const QString& details,
                         const std::string& more)
{
    // Every box is also a line on the terminal, made visible: a name with a
    // newline or an escape in it neither splits the line nor drives the
    // terminal.  What more the box tells follows, a line each.
    std::fprintf(stderr, "Morvenal: %s\n", base::Visible(line).c_str());
    for (std::size_t at = 0; at < more.size();) {
        const std::size_t end = std::min(more.find('\n', at), more.size());
        std::fprintf(stderr, "Morvenal:   %s\n", base::Visible(more.substr(at, end - at)).c_str());
        at = end + 1;
    }
    boxes_.ShowError(this, message, details);
}

void TForm1::FormCreate()
{
    boxes_.ShowStartup(this);
    // No double buffering to turn on: Qt paints every widget through a back
    // buffer of its own.
    link_->ScanPorts();
    link_->SelectInitialPort(startPort_);
}

void TForm1::lcomChange()
{
    try {
        link_->SwitchPort();
    } catch (...) {
        NoteCapturedPort();
        throw;
    }
    NoteCapturedPort();
}

void TForm1::Timer1Timer()
{
    SetPanelText(kLinkPanel, PortConnected() ? QStringLiteral("connected!") : QStringLiteral("not connected..."));
    SetPanelText(1, QString());
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A tool window does not end the event loop by itself.
    event->accept();
    QCoreApplication::exit(0);
}

void TForm1::ClearItemsAndText()
{
    lcom->clear();
    lcom->clearEditText();
}

void TForm1::AddItem(const std::string& name, const std::string& description)
{
    const QString text = lcom->currentText();
    lcom->addItem(ui::FromUtf8(name));
    lcom->setItemData(lcom->count() - 1, ui::FromUtf8(description), Qt::ToolTipRole);
    // Adding to an empty list would put the item in the edit field.
    lcom->setEditText(text);
}

std::vector<std::string> TForm1::Items() const
{
    std::vector<std::string> items;
    for (int i = 0; i < lcom->count(); ++i)
        items.push_back(lcom->itemText(i).toStdString());
    return items;
}

std::string TForm1::Text() const
{
    return lcom->currentText().toStdString();
}

void TForm1::SetText(const std::string& text)
{
    lcom->setEditText(ui::FromUtf8(text));
}

void TForm1::ShowStore(std::shared_ptr<const reception::ChunkStore> store)
{
    if (logWindow_)
        logWindow_->ShowStore(store);
    txt1->ShowStore(std::move(store));
}

void TForm1::SetPanelText(int panel, const QString& text)
{
    // Repainted only when it reads differently.
    if (panels_[panel]->text() != text)
        panels_[panel]->setText(text);
}

void TForm1::DrawFrame()
{
    readout_.Once();
    txt1->Sync();
    if (logWindow_ && logWindow_->isVisible())
        logWindow_->FrameCame();
}

void TForm1::ShowReadout()
{
    // However fast chunks come, the readout is repainted at most ten times
    // a second, and only when something came.
    if (run_.ChunkCount() == shownCount_)
        return;
    shownCount_ = run_.ChunkCount();
    const QString code = ui::FromUtf8(run_.CodeText());
    if (list->item(0, 1)->text() != code)
        list->item(0, 1)->setText(code);
    list->item(1, 1)->setText(ui::FromUtf8(run_.CountText()));
}

ui::AzimuthWindow& TForm1::Azimuth()
{
    if (!azimuthWindow_) {
        azimuthWindow_ = new ui::AzimuthWindow(run_.Health(), run_.Trace(), clock_, this);
        connect(azimuthWindow_, &ui::AzimuthWindow::FaultLinkActivated, this,
                [this](reception::Fault fault, std::uint64_t counted) {
                    ShowLog();
                    logWindow_->ShowLatestFault(fault, counted);
                });
    }
    return *azimuthWindow_;
}

void TForm1::ShowAzimuth()
{
    Azimuth().ShowBeside();
}

ui::LogWindow& TForm1::Journal()
{
    if (!logWindow_) {
        logWindow_ = std::make_unique<ui::LogWindow>(clock_, run_.Health().GetLimits(), this);
        logWindow_->ShowStore(run_.Log());
    }
    return *logWindow_;
}

void TForm1::ShowLog()
{
    Journal().Sync();
    logWindow_->ShowBeside();
}

void TForm1::SetRememberSwitch(std::function<bool()> on, std::function<void(bool)> turn)
{
    remembering_ = std::move(on);
    turnRemembering_ = std::move(turn);
}

void TForm1::ShowFind()
{
    ShowLog();
    logWindow_->ShowFind();
}

void TForm1::AddLogMenuEntries(QMenu& menu)
{
    menu.addAction(QStringLiteral("Азимут..."), this, [this] { ShowAzimuth(); });
    menu.addAction(QStringLiteral("Журнал..."), this, [this] { ShowLog(); });
    menu.addAction(QStringLiteral("Найти...\tCtrl+F"), this, [this] { ShowFind(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Записывать в файл..."), this, [this] { Guarded([this] { AskAndStartCapture(); }); })
        ->setEnabled(!Capturing());
    menu.addAction(QStringLiteral("Остановить запись"), this, [this] { StopCapture(); })->setEnabled(Capturing());
    menu.addSeparator();
    QAction* reconnect = menu.addAction(QStringLiteral("Переподключаться"));
    reconnect->setCheckable(true);
    reconnect->setChecked(link_ && link_->Reconnecting());
    reconnect->setEnabled(link_ != nullptr);
    connect(reconnect, &QAction::toggled, this, [this](bool on) { link_->SetReconnecting(on); });
    QAction* remember = menu.addAction(QStringLiteral("Запоминать настройки"));
    remember->setCheckable(true);
    remember->setChecked(remembering_ && remembering_());
    remember->setEnabled(static_cast<bool>(turnRemembering_));
    connect(remember, &QAction::toggled, this, [this](bool on) { Guarded([this, on] { turnRemembering_(on); }); });
}

void TForm1::SetCaptureFileChooser(std::function<QString(QWidget*, const QString&)> chooser)
{
    chooseCaptureFile_ = std::move(chooser);
}

void TForm1::AskAndStartCapture()
{
    if (!chooseCaptureFile_)
        return;
    const QString path = chooseCaptureFile_(this, ui::LogSave::SuggestedPath(QStringLiteral("capture-")));
    if (path.isEmpty())
        return;
    ui::LogSave::NoteChosen(QStringLiteral("capture-"), path);
    StartCapture(path);
}

std::string TForm1::PortState() const
{
    // The name as typed may hold anything; a capture's line must stay one.
    return "port " + base::Visible(Text()) + (PortConnected() ? ", connected" : ", not connected");
}

void TForm1::StartCapture(const QString& path)
{
    StopCapture();
    const std::string first = reception::CaptureFirstLine(reception::WallClock::now(), PortState());
    // The file is opened by the capture's own writer, so that a stalled
    // disk never holds up the window; a failure to begin comes back as a
    // failure to go on does, from the writer, and is told here.
    const auto failed = [this, path](unsigned number, bool began, const std::string& reason) {
        QMetaObject::invokeMethod(
            this,
            [this, path, number, began, reason] {
                if (!run_.StopFailedCapture(number))
                    return;
                const QString message = (began ? QStringLiteral("Запись в файл \"%1\" остановлена: %2")
                                               : QStringLiteral("Не удалось начать запись в файл \"%1\": %2"))
                                            .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason));
                ReportError(message.toStdString(), message);
            },
            Qt::QueuedConnection);
    };
    run_.StartCapture(std::filesystem::path(path.toStdU16String()), first, reception::MonotonicClock::now(), failed);
}

void TForm1::StopCapture()
{
    run_.StopCapture();
}

void TForm1::NoteCapturedPort()
{
    if (run_.Capturing())
        run_.NoteInCapture(PortState(), reception::MonotonicClock::now());
}
