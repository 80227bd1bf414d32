#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Remembering.h"
#include "app/Settings.h"
#include "app/SettingsFile.h"
#include "link/LinkControl.h"
#include "reception/Run.h"
#include "ui/common/ErrorReporter.h"
#include "ui/common/FrameClock.h"
#include "ui/common/MessageBoxes.h"
#include "ui/logview/SaveFolders.h"
#include "ui/main/Unit1.h"

namespace morvenal::ui {
class AzimuthWindow;
class LogWindow;
}  // namespace morvenal::ui

namespace morvenal::app {

// The running monitor: the one place its parts are made and joined.  It owns
// the run's reception, the link control, the frame clock, the error box, the
// remembered settings and folders, and makes the windows over them: the
// main one at once, "Журнал" and "Азимут" when first asked for.  A chunk
// goes from the link to here to reception, and the windows read what
// reception holds at the frame.  Each window is handed only the part it
// shows, and says what it asks for.
class Monitor {
public:
    struct Options {
        // Opened at the start instead of the first port, when the scan
        // lists it; never remembered for it.
        std::string port;
        // Where settings are remembered when the user asks; without it,
        // nothing is, and the switch is off.
        std::shared_ptr<SettingsFile> settings;
        // The most memory the log may hold (kDefaultLogBudget: a share of
        // the machine's); 0 for no bound.
        std::optional<std::uint64_t> logBudget;
    };
    // Half of the machine's memory: a week of the device at its full rate
    // is about 1.7 GB, so any machine of 4 GB or more holds a week, and only
    // a flood (a wrong port or a wrong device) reaches it.
    static std::uint64_t DefaultLogBudget();
    // Reads what was remembered, if the user asked for it; shows the
    // start-up box, then scans the ports and opens the first, or the one
    // asked for or remembered.
    explicit Monitor(ui::MessageBoxes& boxes, link::PortNameMap names = link::PortNameMap(),
                     link::SystemView system = link::SystemView(), Options options = {});
    // An orderly end (the window closed, a signal, the end of a session):
    // what the reader has read is counted, logged and captured before the
    // capture closes.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    TForm1& Form() { return form_; }
    const reception::Run& Reception() const { return run_; }
    ui::FrameClock& Clock() { return clock_; }
    link::LinkControl& Link() { return link_; }

    // "Запоминать настройки": on keeps the settings from now on (and at the
    // end), off removes what was kept.
    bool Remembering() const { return remembering_.On(); }
    void SetRemembering(bool on);
    // What would be kept now.
    Remembered Snapshot() const;

    // The tool window "Азимут", made when first asked for; the health it
    // shows is kept for every chunk from the start, shown or not.
    void ShowAzimuth();
    ui::AzimuthWindow* AzimuthTool() const { return azimuth_; }
    ui::AzimuthWindow& Azimuth();
    // The window "Журнал", made when first asked for.  ShowFind opens it
    // with its find bar, as Ctrl+F does in any of the program's windows.
    void ShowLog();
    void ShowFind();
    ui::LogWindow* LogTool() const { return journal_.get(); }
    ui::LogWindow& Journal();

    // The capture to file: every chunk as it comes, with its time.
    // "Записывать в файл..." asks for the file with the chooser; a test
    // puts its own in.
    void SetCaptureFileChooser(std::function<QString(QWidget*, const QString&)> chooser);
    void StartCapture(const QString& path);
    void StopCapture();
    bool Capturing() const { return run_.Capturing(); }

    // A chunk as the port read it, at the time the reader took it: into the
    // run, with what escapes shown in the error box.
    void Receive(link::ChunkView chunk, link::DeliveryTime at);

private:
    // The frame: what the port has waiting is taken in, then the windows
    // draw, all in the one wake-up.
    void Frame();
    // The next frame, as soon as the pacing allows.
    void AskForFrame();
    void ShowReadout();
    // What the main window's events ask.
    TForm1::Asks FormAsks();
    // The scan and the first port, at the start.
    void BringUpLink();
    void SwitchPort(const std::string& name);
    // The chosen port's device went away or came back: the terminal, the
    // run and the main window hear of it.
    void LinkChanged(link::LinkControl::LinkChange change, const std::string& port, const std::string& reason);
    // The log starts anew at a port switch.
    void NewLog();
    // What was remembered, read before the window starts; the port it
    // names, or "".
    std::string Recall();
    // The windows as they were, once the main window has started.
    void RestoreWindows();
    // The served ports used before, listed after the machine's own.
    void ListServedPorts();
    void AskAndStartCapture();
    // The capture's "#" line for the port now chosen.
    void NoteCapturedPort();
    std::string PortState() const;

    ui::FrameClock clock_;
    ui::ErrorReporter errors_;
    ui::SaveFolders folders_;
    app::Remembering remembering_;
    Remembered remembered_;
    // The port last chosen by the user, or remembered: what is kept.
    QString chosenPort_;
    // Opened at the start when listed: named on the command line, or
    // remembered.
    std::string startPort_;
    bool portNamedAtStart_ = false;
    // The port open now is the one named at the start, not chosen since:
    // nothing of it is kept.
    bool portOfTheStart_ = false;
    // The most memory the log may hold, 0 for no bound; whether the user
    // was told it started anew for it (once a run).
    std::uint64_t logBudget_ = 0;
    bool budgetTold_ = false;
    void LogOverBudget();
    reception::Run run_;
    TForm1 form_;
    // Every frame; while more than the main log's page comes between two
    // frames, its lines are not read in passing, and drawing them ten times
    // a second instead of thirty looks the same and costs a third.
    ui::FrameTick frame_;
    // The readout is drawn ten times a second at most: a count that moves
    // faster is read no better, and each repaint of a table's cells costs
    // as much as the log's.
    ui::FrameTick readout_;
    std::int64_t framedCount_ = 0;
    std::int64_t shownCount_ = -1;
    bool outpaced_ = false;
    // A child of the main window, which it belongs to.
    ui::AzimuthWindow* azimuth_ = nullptr;
    // A window of its own, with a taskbar button.
    std::unique_ptr<ui::LogWindow> journal_;
    std::function<QString(QWidget*, const QString&)> chooseCaptureFile_;
    // Declared last: the port, going first, delivers nothing to a run or a
    // window that has gone.
    link::LinkControl link_;
};

}  // namespace morvenal::app
