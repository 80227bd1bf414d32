#pragma once

#include <memory>
#include <string>

#include <QVariantMap>

#include "app/Settings.h"
#include "app/SettingsFile.h"
#include "link/LinkControl.h"
#include "reception/Run.h"
#include "ui/common/FrameClock.h"
#include "ui/common/MessageBoxes.h"
#include "ui/main/Unit1.h"

namespace morvenal::app {

// The running monitor: the one place its parts are made and joined.  It owns
// the run's reception, the link control and the frame clock, makes the main
// window over them, and binds the port's handler to the run's one way in: a
// chunk goes from the link to here to reception, and the windows read what
// reception holds at the frame.  Each window is handed only the part it
// shows.
class Monitor : private link::LinkLog {
public:
    struct Options {
        // Opened at the start instead of the first port, when the scan
        // lists it.
        std::string port;
        // Where settings are remembered when the user asks; without it,
        // nothing is, and the switch is off.
        std::shared_ptr<SettingsFile> settings;
    };
    // Reads what was remembered, if the user asked for it; shows the
    // start-up box, then scans the ports and opens the first, or the one
    // asked for or remembered.
    explicit Monitor(ui::MessageBoxes& boxes, link::PortNameMap names = link::PortNameMap(),
                     link::SystemView system = link::SystemView(), Options options = {});
    // An orderly end (the window closed, a signal, the end of a session):
    // what the reader has read is counted, logged and captured before the
    // capture closes.
    ~Monitor() override;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    TForm1& Form() { return form_; }
    const reception::Run& Reception() const { return run_; }
    ui::FrameClock& Clock() { return clock_; }

    // "Запоминать настройки": on keeps the settings from now on (and at the
    // end), off removes what was kept.
    bool Remembering() const { return remembering_; }
    void SetRemembering(bool on);
    // What would be kept now.
    Remembered Snapshot() const;

    // A chunk as the port read it, at the time the reader took it: into the
    // run, with what escapes shown in the error box.
    void Receive(link::ChunkView chunk, link::DeliveryTime at);

private:
    // The frame: what the port has waiting is taken in, then the windows
    // draw, all in the one wake-up.
    void Frame();
    // The next frame, as soon as the pacing allows: a frame's time after the
    // last, or a tenth of a second while a flood outpaces the main log.
    void AskForFrame();
    // link::LinkLog: the log starts anew at a port switch.
    void ClearLog() override;
    // The chosen port's device went away or came back: the terminal, the
    // run and the tries hear of it.
    void LinkChanged(link::LinkControl::LinkChange change, const std::string& port, const std::string& reason);
    // While the device is away: one try a second, until it is back or
    // another port is chosen.
    void Retry();
    // What was remembered, read before the window starts; the port it
    // names, or "".
    std::string Recall();
    // The windows as they were, once the main window has started.
    void RestoreWindows();
    // Keeps what changed since the last keep, on the writer's thread.
    void Keep();

    ui::FrameClock clock_;
    // Every frame; while more than the main log's page comes between two
    // frames, its lines are not read in passing, and drawing them ten times
    // a second instead of thirty looks the same and costs a third.
    ui::FrameTick frame_;
    ui::FrameTick retry_;
    // Once a second while remembering: settings the user changed are kept
    // without waiting for the end.
    ui::FrameTick keep_;
    std::shared_ptr<SettingsFile> settings_;
    Remembered remembered_;
    bool remembering_ = false;
    QVariantMap kept_;
    reception::Run run_;
    TForm1 form_;
    // Declared last: the port, going first, delivers nothing to a run or a
    // window that has gone.
    link::LinkControl link_;
};

}  // namespace morvenal::app
