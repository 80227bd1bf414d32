#include "app/Monitor.h"

#include <cstdio>

#include "base/Visible.h"
#include "ui/logview/LogView.h"

namespace morvenal::app {

Monitor::Monitor(ui::MessageBoxes& boxes, link::PortNameMap names, link::SystemView system)
    : frame_(clock_, ui::FrameClock::Rate::Frame, [this] { Frame(); }),
      retry_(clock_, ui::FrameClock::Rate::One, [this] { Retry(); }),
      form_(boxes, clock_, run_),
      link_(form_.Selector(), *this, std::move(names), std::move(system))
{
    // While deliveries keep coming the port asks for the next frame itself,
    // so the reader does not wake the window thread in between.
    link_.SetUpReading([this](link::ChunkView chunk, link::DeliveryTime at) { Receive(chunk, at); },
                       [this] { AskForFrame(); });
    link_.SetOnLinkChange([this](link::LinkControl::LinkChange change, const std::string& port,
                                 const std::string& reason) { LinkChanged(change, port, reason); });
    form_.Attach(link_);
    form_.Start();
}

Monitor::~Monitor()
{
    // A disk that takes nothing more (frozen, or a stick that hangs) does
    // not keep the program from ending: the capture's writer gets a little
    // time to put it on the disk.
    link_.ComPort().FinishReading();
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
    frame_.SetRate(form_.txt1->Outpaced() ? ui::FrameClock::Rate::Ten : ui::FrameClock::Rate::Frame);
    frame_.Once();
}

void Monitor::Frame()
{
    link_.ComPort().DeliverWaiting();
    form_.DrawFrame();
}

void Monitor::LinkChanged(link::LinkControl::LinkChange change, const std::string& port, const std::string& reason)
{
    const reception::MonotonicTime at = reception::MonotonicClock::now();
    // The name as typed may hold anything; a terminal's line and a
    // capture's must stay one each.
    const std::string shown = base::Visible(port);
    if (change == link::LinkControl::LinkChange::Lost) {
        std::fprintf(stderr, "Morvenal: %s went away (%s)%s\n", shown.c_str(), reason.c_str(),
                     link_.Reconnecting() ? "; trying it again every second" : "");
        run_.LinkLost("link lost: " + shown + ": " + reason, at);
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
    if (!link_.Away()) {
        retry_.Stop();
        return;
    }
    form_.Guarded([this] { link_.TryReturn(); });
}

void Monitor::ClearLog()
{
    run_.ClearLog();
    form_.ShowStore(run_.Log());
    AskForFrame();
}

}  // namespace morvenal::app
