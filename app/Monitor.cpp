/*
 * Joins the serial link, the reception run, the windows and the remembered settings, and carries
 * data between them. A chunk goes from the link to Receive and into the run; a request for a frame
 * goes through AskForFrame, and Frame then takes in what is waiting before it draws. Two
 * once-a-second ticks drive the tries at a lost link and the keeping of settings. Settings are
 * recalled before the main window starts, because they may name the port to open, and the tool
 * windows are restored after it. The flag remembering_ gates keeping, and kept_ holds the set last
 * handed to the store.
 */
#include "app/Monitor.h"

#include <cstdio>

#include <QAction>
#include <QComboBox>

#include "base/Visible.h"
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/journal/LogWindow.h"
#include "ui/logview/LogSave.h"
#include "ui/logview/LogView.h"

namespace morvenal::app {

namespace {

// The key under which LogSave holds the capture folder: Recall sets the folder and Snapshot reads
// it back by this same key.
const QString kCaptureFiles = QStringLiteral("capture-");

}  // namespace

Monitor::Monitor(ui::MessageBoxes& boxes, link::PortNameMap names, link::SystemView system, Options options)
    : frame_(clock_, ui::FrameClock::Rate::Frame, [this] { Frame(); }),
      retry_(clock_, ui::FrameClock::Rate::One, [this] { Retry(); }),
      keep_(clock_, ui::FrameClock::Rate::One, [this] { Keep(); }),
      settings_(std::move(options.settings)),
      form_(boxes, clock_, run_),
      link_(form_.Selector(), *this, std::move(names), std::move(system))
{
    // While deliveries keep coming the port asks for the next frame itself,
    // so the reader does not wake the window thread in between.
    link_.SetUpReading([this](link::ChunkView chunk, link::DeliveryTime at) { Receive(chunk, at); },
                       [this] { AskForFrame(); });
    // This and the reading handlers are set before form_.Start, since a port opened there can
    // deliver or fail at once.
    link_.SetOnLinkChange([this](link::LinkControl::LinkChange change, const std::string& port,
                                 const std::string& reason) { LinkChanged(change, port, reason); });
    form_.Attach(link_);
    if (settings_)
        form_.SetRememberSwitch([this] { return remembering_; }, [this](bool on) { SetRemembering(on); });
    // Recalled even when a port was given in the options: that port wins, but the limits, folders
    // and windows still come from the store.
    const std::string remembered = Recall();
    form_.Start(options.port.empty() ? remembered : options.port);
    RestoreWindows();
}

Monitor::~Monitor()
{
    // The windows' places and states as they are at the end.
    if (remembering_)
        Keep();
    // A disk that takes nothing more (frozen, or a stick that hangs) does
    // not keep the program from ending: the capture's writer gets a little
    // time to put it on the disk.
    link_.ComPort().FinishReading();
    // Only after the reading has finished, so that the last chunks still reach the capture; the
    // wait below then covers a file with nothing more to come.
    run_.StopCapture();
    if (!reception::Capture::WaitForWriters(std::chrono::seconds(2)))
        std::fprintf(stderr,
                     "Morvenal: the capture file may lack its last lines: its disk took nothing more "
                     "within 2 s\n");
}

void Monitor::Receive(link::ChunkView chunk, link::DeliveryTime at)
{
    form_.Guarded([&] { run_.Receive(chunk, at); });
}

void Monitor::AskForFrame()
{
    // Chosen anew at each request, so the full rate returns with the first request after the log
    // has caught up.
    frame_.SetRate(form_.txt1->Outpaced() ? ui::FrameClock::Rate::Ten : ui::FrameClock::Rate::Frame);
    frame_.Once();
}

void Monitor::Frame()
{
    // Delivered before drawing: the other way round, these chunks would not be seen until the next
    // frame.
    link_.ComPort().DeliverWaiting();
    form_.DrawFrame();
}

void Monitor::LinkChanged(link::LinkControl::LinkChange change, const std::string& port, const std::string& reason)
{
    // Taken before the terminal is written to, so a slow terminal does not shift the time the run
    // notes.
    const reception::MonotonicTime at = reception::MonotonicClock::now();
    // The name as typed may hold anything; a terminal's line and a
    // capture's must stay one each.
    const std::string shown = base::Visible(port);
    if (change == link::LinkControl::LinkChange::Lost) {
        const char* next = !link_.MayComeBack() ? "; a pseudo-terminal is not looked for again: choose the port"
            : link_.Reconnecting()              ? "; trying it again every second"
                                                : "";
        std::fprintf(stderr, "Morvenal: %s went away (%s)%s\n", shown.c_str(), reason.c_str(), next);
        run_.LinkLost("link lost: " + shown + ": " + reason, at);
        if (link_.MayComeBack())
            retry_.Start();
    } else {
        std::fprintf(stderr, "Morvenal: %s is back\n", shown.c_str());
        run_.LinkBack("link back: " + shown, at);
        retry_.Stop();
        form_.Guarded([this] { form_.Timer1Timer(); });
    }
}

void Monitor::Retry()
{
    // Asked at each tick, so the tries end by themselves once the link is no longer one to wait
    // for.
    if (!link_.MayComeBack()) {
        retry_.Stop();
        return;
    }
    form_.Guarded([this] { link_.TryReturn(); });
}

// Each early return leaves remembering_ false and keep_ stopped, so a store that was slow or
// unreadable is not overwritten with defaults unless the user turns remembering on.
std::string Monitor::Recall()
{
    if (!settings_)
        return {};
    // A home folder on a disk that has stalled gives the defaults, not a
    // program that never starts.
    const std::optional<SettingsFile::Loaded> loaded = settings_->Load(std::chrono::seconds(2));
    if (!loaded) {
        std::fprintf(stderr, "Morvenal: the remembered settings did not come within 2 s; the defaults are used\n");
        return {};
    }
    if (!loaded->problem.isEmpty()) {
        std::fprintf(stderr, "Morvenal: the settings in %s are not used: %s; the defaults are\n",
                     loaded->where.toLocal8Bit().constData(), loaded->problem.toLocal8Bit().constData());
        return {};
    }
    QStringList complaints;
    remembered_ = ReadRemembered(loaded->values, &complaints);
    if (!remembered_.remember) {
        // Snapshot starts from remembered_, so values left here would come back if remembering
        // were switched on later.
        remembered_ = Remembered();
        return {};
    }
    if (!complaints.isEmpty())
        std::fprintf(stderr, "Morvenal: some settings in %s are not used (%s); theirs are the defaults\n",
                     loaded->where.toLocal8Bit().constData(),
                     complaints.join(QStringLiteral("; ")).toLocal8Bit().constData());
    remembering_ = true;
    // Built from the accepted values, not from the loaded ones, so that Keep compares like types:
    // an INI file gives a number back as text.
    kept_ = StoredValues(remembered_);
    link_.SetReconnecting(remembered_.reconnect);
    reception::FaultLimits limits;
    limits.stepTolerance = remembered_.stepTolerance;
    limits.gapLimit = std::chrono::milliseconds(remembered_.gapLimitMs);
    run_.Health().SetLimits(limits);
    ui::LogSave::SetLastFolder(QString(), remembered_.saveFolder);
    ui::LogSave::SetLastFolder(kCaptureFiles, remembered_.captureFolder);
    keep_.Start();
    return remembered_.port.toStdString();
}

void Monitor::RestoreWindows()
{
    if (!remembering_)
        return;
    if (remembered_.journal) {
        ui::LogWindow& journal = form_.Journal();
        // Placed before it is shown, so it opens where it was.
        journal.PlaceAt(remembered_.journal->geometry);
        journal.ShowTimesAction()->setChecked(remembered_.showTimes);
        if (remembered_.journal->open)
            form_.ShowLog();
    } else if (remembered_.showTimes) {
        // The journal's place may be missing or refused while showTimes was read; the setting
        // lives in the window's action, so it is set there without showing the window.
        form_.Journal().ShowTimesAction()->setChecked(true);
    }
    // Span 0 is the default and needs no window. With span 2 and no stored place, the window gets
    // its span but is neither placed nor shown.
    if (remembered_.azimuth || remembered_.span != 0) {
        ui::AzimuthWindow& azimuth = form_.Azimuth();
        azimuth.SetSpanIndex(remembered_.span);
        if (remembered_.azimuth) {
            azimuth.PlaceAt(remembered_.azimuth->geometry);
            if (remembered_.azimuth->open)
                form_.ShowAzimuth();
        }
    }
}

Remembered Monitor::Snapshot() const
{
    // Starts from what was recalled, so a tool window that does not exist in this run keeps its
    // remembered place and state.
    Remembered now = remembered_;
    now.remember = true;
    now.port = form_.lcom->currentText();
    if (const ui::LogWindow* journal = form_.LogTool()) {
        now.journal = Remembered::Window{QRect(journal->pos(), journal->size()), journal->isVisible()};
        now.showTimes = journal->ShowTimesAction()->isChecked();
    }
    if (const ui::AzimuthWindow* azimuth = form_.AzimuthTool()) {
        now.azimuth = Remembered::Window{QRect(azimuth->pos(), azimuth->size()), azimuth->isVisible()};
        now.span = azimuth->SpanIndex();
    }
    now.reconnect = link_.Reconnecting();
    const reception::FaultLimits& limits = run_.Health().GetLimits();
    now.stepTolerance = limits.stepTolerance;
    now.gapLimitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limits.gapLimit).count());
    now.saveFolder = ui::LogSave::LastFolder(QString());
    now.captureFolder = ui::LogSave::LastFolder(kCaptureFiles);
    return now;
}

void Monitor::Keep()
{
    if (!remembering_ || !settings_)
        return;
    QVariantMap values = StoredValues(Snapshot());
    // Runs every second while remembering; an unchanged set ends here and costs no write.
    if (values == kept_)
        return;
    // Copied before the move below gives the values away. Save reports nothing back, so a set
    // counts as kept once it is handed over.
    kept_ = values;
    settings_->Save(std::move(values));
}

void Monitor::SetRemembering(bool on)
{
    if (!settings_ || on == remembering_)
        return;
    // Set before Keep is called, which does nothing while this is false.
    remembering_ = on;
    if (on) {
        // A stored set is never empty, so clearing this makes Keep write the whole set at once,
        // even if nothing changed since it was last kept.
        kept_.clear();
        Keep();
        keep_.Start();
    } else {
        // Stopped before the store is told to forget, so no later tick puts the set back.
        keep_.Stop();
        kept_.clear();
        settings_->Forget();
    }
}

void Monitor::ClearLog()
{
    run_.ClearLog();
    // The window is given the log again after it was cleared, and a frame is asked for because no
    // chunk may come to cause one.
    form_.ShowStore(run_.Log());
    AskForFrame();
}

}  // namespace morvenal::app
