#pragma once

#include <memory>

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
    // Shows the start-up box, then scans the ports and opens the first.
    explicit Monitor(ui::MessageBoxes& boxes, link::PortNameMap names = link::PortNameMap(),
                     link::SystemView system = link::SystemView());
    // An orderly end (the window closed, a signal, the end of a session):
    // what the reader has read is counted, logged and captured before the
    // capture closes.
    ~Monitor() override;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    TForm1& Form() { return form_; }
    const reception::Run& Reception() const { return run_; }
    ui::FrameClock& Clock() { return clock_; }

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

    ui::FrameClock clock_;
    // Every frame; while more than the main log's page comes between two
    // frames, its lines are not read in passing, and drawing them ten times
    // a second instead of thirty looks the same and costs a third.
    ui::FrameTick frame_;
    ui::FrameTick retry_;
    reception::Run run_;
    TForm1 form_;
    // Declared last: the port, going first, delivers nothing to a run or a
    // window that has gone.
    link::LinkControl link_;
};

}  // namespace morvenal::app
