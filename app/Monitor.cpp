#include "app/Monitor.h"

#include <cstdio>

#include "ui/logview/LogView.h"

namespace morvenal::app {

Monitor::Monitor(ui::MessageBoxes& boxes, link::PortNameMap names, link::SystemView system)
    : frame_(clock_, ui::FrameClock::Rate::Frame, [this] { Frame(); }),
      form_(boxes, clock_, run_),
      link_(form_.Selector(), *this, std::move(names), std::move(system))
{
    // While deliveries keep coming the port asks for the next frame itself,
    // so the reader does not wake the window thread in between.
    link_.SetUpReading([this](link::ChunkView chunk, link::DeliveryTime at) { Receive(chunk, at); },
                       [this] { AskForFrame(); });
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

void Monitor::ClearLog()
{
    run_.ClearLog();
    form_.ShowStore(run_.Log());
    AskForFrame();
}

}  // namespace morvenal::app
