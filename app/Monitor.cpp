#include "app/Monitor.h"

#include <QAction>
#include <QApplication>
#include <QDir>

#include "base/Diagnostic.h"
#include "base/MachineMemory.h"
#include "base/Visible.h"
#include "base/Writers.h"
#include "reception/LineFormat.h"
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/common/WindowPlace.h"
#include "ui/journal/LogWindow.h"
#include "ui/logview/LineSource.h"
#include "ui/logview/LogSave.h"
#include "ui/logview/LogView.h"

namespace morvenal::app {

namespace {

// The main window's log shows seven lines: more than that between two
// frames replaces its page at each, and is not read in passing.
constexpr std::int64_t kMainLogPage = 7;

QString AskCaptureFile(QWidget* owner, const QString& suggested)
{
    return ui::AskWhereToWrite(owner, suggested, QStringLiteral("Записывать в файл"));
}

using Purpose = ui::SaveFolders::Purpose;

}  // namespace

Monitor::Monitor(ui::MessageBoxes& boxes, link::PortNameMap names, link::SystemView system, Options options)
    : errors_(boxes),
      remembering_(std::move(options.settings), clock_),
      form_(boxes, errors_, clock_),
      frame_(clock_, ui::FrameClock::Rate::Frame, [this] { Frame(); }),
      readout_(clock_, ui::FrameClock::Rate::Ten, [this] { ShowReadout(); }),
      chooseCaptureFile_(AskCaptureFile),
      link_(std::move(names), std::move(system))
{
    errors_.SetOwner(&form_);
    // The first box after the start says which ports are there and were
    // refused, and why.
    errors_.SetFirstAdvice([this] { return link::ScanAdvice(link_); });
    // While deliveries keep coming the port asks for the next frame itself,
    // so the reader does not wake the window thread in between.
    link_.SetUpReading([this](link::ChunkView chunk, link::DeliveryTime at) { Receive(chunk, at); },
                       [this] { AskForFrame(); });
    link_.SetOnLinkChange([this](link::LinkControl::LinkChange change, const std::string& port,
                                 const std::string& reason) { LinkChanged(change, port, reason); });
    link_.SetOnListChanged([this] { form_.ShowPorts(link_.Ports(), link_.Chosen()); });
    // A port that is not there at once (one served over the network) that
    // cannot be opened after all: the box its switch would have shown.
    link_.SetOnOpenFailed([this](const link::EComPort& error) {
        form_.ShowLink(false);
        errors_.Show(error);
    });
    link_.SetOnNewLog([this] { NewLog(); });
    link_.ComPort().SetOnLineErrors([this](const link::LineErrors& errors, link::DeliveryTime at) {
        errors_.Guarded([&] { run_.LineErrorsSeen(errors, at); });
    });
    form_.txt1->SetSaveFolders(folders_);
    form_.SetAsks(FormAsks());
    form_.SetMenuState([this] { return TForm1::MenuState{Capturing(), link_.Reconnecting(), remembering_.On()}; });
    folders_.SetOnChanged([this] { remembering_.Changed(); });
    remembering_.SetSnapshot([this] { return Snapshot(); });

    const std::string remembered = Recall();
    startPort_ = options.port.empty() ? remembered : options.port;
    portNamedAtStart_ = !options.port.empty();
    logBudget_ = options.logBudget.value_or(DefaultLogBudget());
    portOfTheStart_ = portNamedAtStart_;
    form_.Start();
    RestoreWindows();
}

Monitor::~Monitor()
{
    // The windows' places and states as they are at the end.
    remembering_.Finish();
    // A disk that takes nothing more (frozen, or a stick that hangs) does
    // not keep the program from ending: the writers (the capture's, the
    // settings') get a little time to put what they hold on the disk.
    link_.ComPort().FinishReading();
    const bool capturing = run_.Capturing();
    run_.StopCapture();
    if (!base::WaitForWriters(std::chrono::seconds(2)))
        base::Diagnostic(
            std::string(capturing ? "the capture file may lack its last lines" : "the settings may not be kept")
            + ": its disk took nothing more within 2 s");
}

void Monitor::BringUpLink()
{
    link_.ScanPorts();
    // The first choice is what is kept only when the user named none.
    struct Chosen {
        Monitor& monitor;
        ~Chosen()
        {
            if (!monitor.portNamedAtStart_ && monitor.chosenPort_.isEmpty())
                monitor.chosenPort_ = ui::FromUtf8(monitor.link_.Chosen());
            monitor.form_.ShowLink(monitor.link_.PortConnected());
        }
    } chosen{*this};
    link_.SelectInitialPort(startPort_);
}

TForm1::Asks Monitor::FormAsks()
{
    TForm1::Asks asks;
    asks.bringUpLink = [this] { BringUpLink(); };
    asks.switchPort = [this](const std::string& name) { SwitchPort(name); };
    asks.refreshPorts = [this] { link_.RescanPorts(); };
    asks.showAzimuth = [this] { ShowAzimuth(); };
    asks.moved = [this] { remembering_.Changed(); };
    asks.showLog = [this] { ShowLog(); };
    asks.showFind = [this] { ShowFind(); };
    asks.startCapture = [this] { AskAndStartCapture(); };
    asks.stopCapture = [this] { StopCapture(); };
    asks.setReconnecting = [this](bool on) {
        link_.SetReconnecting(on);
        remembering_.Changed();
    };
    if (remembering_.Available())
        asks.setRemembering = [this](bool on) { SetRemembering(on); };
    return asks;
}

void Monitor::SwitchPort(const std::string& name)
{
    portOfTheStart_ = false;
    chosenPort_ = ui::FromUtf8(name);
    remembering_.Changed();
    // The log begins anew with the switch: its first note says which port
    // it is of, as a capture's does.
    const auto noted = [this] {
        NoteCapturedPort();
        run_.NoteInLog(PortState(), reception::MonotonicClock::now());
    };
    try {
        link_.SwitchPort(name);
    } catch (...) {
        form_.ShowLink(false);
        noted();
        throw;
    }
    form_.ShowLink(link_.PortConnected());
    noted();
}

std::uint64_t Monitor::DefaultLogBudget()
{
    return base::PhysicalMemoryBytes() / 2;
}

void Monitor::Receive(link::ChunkView chunk, link::DeliveryTime at)
{
    errors_.Guarded([&] { run_.Receive(chunk, at); });
    if (logBudget_ != 0 && run_.LogBytesHeld() > logBudget_)
        LogOverBudget();
}

void Monitor::LogOverBudget()
{
    const std::uint64_t held = run_.LogBytesHeld();
    // The log starts anew, as at a port switch; the count, the decoder, the
    // health and a running capture go on with everything.
    NewLog();
    if (std::exchange(budgetTold_, true))
        return;
    const auto megabytes = static_cast<unsigned long long>(held >> 20);
    const std::string line = "the log took " + std::to_string(megabytes)
        + " MB, its share of this machine's memory, and starts anew: the lines before are no longer kept in it"
          " (a running capture keeps everything). The device sends no more than 1920 bytes a second: is this the"
          " right port, and the right device?";
    const QString message = QStringLiteral("Журнал занял %1 МБ — свою долю памяти этой машины — и начат заново: "
                                           "прежние строки в нём больше не хранятся. Счёт посылок и код "
                                           "продолжаются, запись в файл, если идёт, хранит всё. Устройство "
                                           "передаёт не больше 1920 байт в секунду: тот ли это порт и то ли "
                                           "устройство?")
                                .arg(megabytes);
    // Told from the event loop, not from under the delivery.
    QMetaObject::invokeMethod(
        &form_, [this, line, message] { errors_.Report(line, message); }, Qt::QueuedConnection);
}

void Monitor::AskForFrame()
{
    frame_.SetRate(outpaced_ ? ui::FrameClock::Rate::Ten : ui::FrameClock::Rate::Frame);
    frame_.Once();
}

void Monitor::Frame()
{
    link_.ComPort().DeliverWaiting();
    const std::int64_t count = run_.ChunkCount();
    outpaced_ = count - framedCount_ > kMainLogPage;
    framedCount_ = count;
    readout_.Once();
    form_.SyncLog();
    if (journal_ && journal_->isVisible())
        journal_->FrameCame();
}

void Monitor::ShowReadout()
{
    // However fast chunks come, the readout is repainted at most ten times
    // a second, and only when something came.
    if (run_.ChunkCount() == shownCount_)
        return;
    shownCount_ = run_.ChunkCount();
    form_.ShowReadout(run_.CodeText(), run_.CountText());
}

void Monitor::NewLog()
{
    run_.ClearLog();
    form_.ShowStore(run_.Log());
    if (journal_)
        journal_->ShowStore(run_.Log());
    AskForFrame();
}

void Monitor::LinkChanged(link::LinkControl::LinkChange change, const std::string& port, const std::string& reason)
{
    const reception::MonotonicTime at = reception::MonotonicClock::now();
    if (change == link::LinkControl::LinkChange::Opened) {
        // A served port that answered is listed from now on, and kept; one
        // a shortcut named is the shortcut's.
        if (!portOfTheStart_) {
            const QString name = ui::FromUtf8(link_.Chosen());
            remembered_.servedPorts.removeAll(name);
            remembered_.servedPorts.prepend(name);
            remembered_.servedPorts = remembered_.servedPorts.mid(0, kServedPortsKept);
            ListServedPorts();
            remembering_.Changed();
        }
        form_.ShowLink(true);
        NoteCapturedPort();
        form_.Guarded([this] { form_.Timer1Timer(); });
        return;
    }
    if (change == link::LinkControl::LinkChange::Lost) {
        form_.ShowLink(false);
        const char* next = !link_.MayComeBack() ? "; a pseudo-terminal is not looked for again: choose the port"
            : link_.Reconnecting()              ? "; trying it again every second"
                                                : "";
        base::Diagnostic(port + " went away (" + reason + ")" + next);
        // The name as typed may hold anything; a capture's line stays one.
        run_.LinkLost(reception::LinkLostNote(base::Visible(port), reason), at);
    } else {
        form_.ShowLink(true);
        base::Diagnostic(port + " is back");
        run_.LinkBack(reception::LinkBackNote(base::Visible(port)), at);
        // Back under the name it came back as; the name a shortcut gave
        // is not kept, whatever it came back as.
        if (!portOfTheStart_) {
            chosenPort_ = ui::FromUtf8(link_.Chosen());
            remembering_.Changed();
        }
        form_.Guarded([this] { form_.Timer1Timer(); });
    }
}

std::string Monitor::Recall()
{
    const std::optional<Remembered> recalled = remembering_.Recall();
    if (!recalled)
        return {};
    remembered_ = *recalled;
    chosenPort_ = remembered_.port;
    link_.SetReconnecting(remembered_.reconnect);
    reception::FaultLimits limits;
    limits.stepTolerance = remembered_.stepTolerance;
    limits.gapLimit = std::chrono::milliseconds(remembered_.gapLimitMs);
    run_.Health().SetLimits(limits);
    ListServedPorts();
    folders_.SetLast(Purpose::Log, remembered_.saveFolder);
    folders_.SetLast(Purpose::Capture, remembered_.captureFolder);
    return remembered_.port.toStdString();
}

void Monitor::ListServedPorts()
{
    std::vector<std::string> named;
    for (const QString& port : remembered_.servedPorts)
        named.push_back(port.toStdString());
    link_.SetNamedPorts(std::move(named));
}

void Monitor::RestoreWindows()
{
    if (!remembering_.On())
        return;
    if (remembered_.main)
        form_.move(ui::FitOnScreens(remembered_.main->geometry, &form_).topLeft());
    if (remembered_.journal) {
        ui::LogWindow& journal = Journal();
        journal.PlaceAt(remembered_.journal->geometry);
        journal.SetShowTimes(remembered_.showTimes);
        journal.SetShowMeanings(remembered_.showMeanings);
        if (remembered_.journal->open)
            ShowLog();
    } else {
        if (remembered_.showTimes)
            Journal().SetShowTimes(true);
        if (remembered_.showMeanings)
            Journal().SetShowMeanings(true);
    }
    if (remembered_.azimuth || remembered_.span != 0) {
        ui::AzimuthWindow& azimuth = Azimuth();
        azimuth.SetSpanIndex(remembered_.span);
        if (remembered_.azimuth) {
            azimuth.PlaceAt(remembered_.azimuth->geometry);
            if (remembered_.azimuth->open)
                ShowAzimuth();
        }
    }
}

Remembered Monitor::Snapshot() const
{
    Remembered now = remembered_;
    now.remember = true;
    now.port = chosenPort_;
    if (journal_) {
        now.journal = Remembered::Window{QRect(journal_->pos(), journal_->size()), journal_->isVisible()};
        now.showTimes = journal_->ShowsTimes();
        now.showMeanings = journal_->ShowsMeanings();
    }
    now.main = Remembered::Window{QRect(form_.pos(), form_.size()), true};
    if (azimuth_) {
        now.azimuth = Remembered::Window{QRect(azimuth_->pos(), azimuth_->size()), azimuth_->isVisible()};
        now.span = azimuth_->SpanIndex();
    }
    now.reconnect = link_.Reconnecting();
    const reception::FaultLimits& limits = run_.Health().GetLimits();
    now.stepTolerance = limits.stepTolerance;
    now.gapLimitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limits.gapLimit).count());
    now.saveFolder = folders_.Last(Purpose::Log);
    now.captureFolder = folders_.Last(Purpose::Capture);
    return now;
}

void Monitor::SetRemembering(bool on)
{
    remembering_.SetOn(on);
}

ui::AzimuthWindow& Monitor::Azimuth()
{
    if (!azimuth_) {
        azimuth_ = new ui::AzimuthWindow(run_.Health(), run_.Trace(), clock_, &form_);
        azimuth_->SetLineErrorsCounted([this] { return link_.ComPort().CountsLineErrors(); });
        QObject::connect(azimuth_, &ui::AzimuthWindow::FaultLinkActivated, &form_,
                         [this](reception::Fault fault, std::uint64_t counted) {
                             ShowLog();
                             journal_->ShowLatestFault(fault, counted);
                         });
        QObject::connect(azimuth_, &ui::AzimuthWindow::RememberedChanged, &form_, [this] { remembering_.Changed(); });
    }
    return *azimuth_;
}

void Monitor::ShowAzimuth()
{
    Azimuth().ShowBeside();
}

ui::LogWindow& Monitor::Journal()
{
    if (!journal_) {
        journal_ = std::make_unique<ui::LogWindow>(clock_, run_.Health().GetLimits(), &form_);
        journal_->ShowStore(run_.Log());
        journal_->Log()->SetSaveFolders(folders_);
        QObject::connect(journal_.get(), &ui::LogWindow::RememberedChanged, &form_, [this] { remembering_.Changed(); });
    }
    return *journal_;
}

void Monitor::ShowLog()
{
    Journal().Sync();
    journal_->ShowBeside();
}

void Monitor::ShowFind()
{
    ShowLog();
    journal_->ShowFind();
}

void Monitor::SetCaptureFileChooser(std::function<QString(QWidget*, const QString&)> chooser)
{
    chooseCaptureFile_ = std::move(chooser);
}

void Monitor::AskAndStartCapture()
{
    if (!chooseCaptureFile_)
        return;
    const QString path = chooseCaptureFile_(&form_, folders_.SuggestedPath(Purpose::Capture));
    if (path.isEmpty())
        return;
    folders_.NoteChosen(Purpose::Capture, path);
    StartCapture(path);
}

std::string Monitor::PortState() const
{
    // The name as typed may hold anything; a capture's line must stay one.
    return "port " + base::Visible(link_.Chosen()) + (link_.PortConnected() ? ", connected" : ", not connected");
}

void Monitor::StartCapture(const QString& path)
{
    StopCapture();
    const std::string first = reception::CaptureFirstLine(reception::WallClock::now(), PortState());
    // The file is opened by the capture's own writer, so that a stalled
    // disk never holds up the window; a failure to begin comes back as a
    // failure to go on does, from the writer, and is told here.
    const auto failed = [this, path](unsigned number, bool began, const std::string& reason) {
        QMetaObject::invokeMethod(
            &form_,
            [this, path, number, began, reason] {
                if (!run_.StopFailedCapture(number))
                    return;
                const QString message = (began ? QStringLiteral("Запись в файл \"%1\" остановлена: %2")
                                               : QStringLiteral("Не удалось начать запись в файл \"%1\": %2"))
                                            .arg(QDir::toNativeSeparators(path), QString::fromStdString(reason));
                errors_.Report(message.toStdString(), message);
            },
            Qt::QueuedConnection);
    };
    run_.StartCapture(std::filesystem::path(path.toStdU16String()), first, reception::MonotonicClock::now(), failed);
}

void Monitor::StopCapture()
{
    run_.StopCapture();
}

void Monitor::NoteCapturedPort()
{
    if (run_.Capturing())
        run_.NoteInCapture(PortState(), reception::MonotonicClock::now());
}

}  // namespace morvenal::app
