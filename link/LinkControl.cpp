#include "LinkControl.h"

#include <cstdio>

#include "base/Visible.h"

namespace morvenal::link {

LinkControl::LinkControl(PortSelector& selector, LinkLog& log, PortNameMap names, SystemView system)
    : selector_(selector),
      log_(log),
      names_(std::move(names)),
      system_(std::move(system))
{
}

void LinkControl::SetLineSettings()
{
    comPort_->SetBaudRate(br19200);
    comPort_->SetByteSize(bs8);
    comPort_->SetParity(paNone);
}

void LinkControl::SetUp(TBComPort::TRxCharEvent onRxChar, std::function<void()> onDeliveriesWaiting)
{
    comPort_ = std::make_unique<TBComPort>(names_, system_);
    SetLineSettings();
    comPort_->SetOnRxChar(std::move(onRxChar));
    comPort_->SetOnDeliveriesWaiting(std::move(onDeliveriesWaiting));
}

void LinkControl::SetUpReading(ChunkSink sink, std::function<void()> onDeliveriesWaiting)
{
    sink_ = std::move(sink);
    SetUp([this](TBComPort* sender, int count) { ComPortRxChar(sender, count); }, std::move(onDeliveriesWaiting));
}

void LinkControl::ComPortRxChar(TBComPort* Sender, int Count)
{
    ChunkView chunk;
    try {
        chunk = Sender->Read(Count);
    } catch (const EComPort&) {
        return;
    }
    if (sink_)
        sink_(chunk, Sender->ReceivedAt());
}

void LinkControl::ScanPorts()
{
    selector_.ClearItemsAndText();
    refusals_.clear();
    for (const char* name : PortNames) {
        try {
            comPort_->SetPort(name);
            if (comPort_->Open())
                selector_.AddItem(name, DescribePort(name));
        } catch (const EComPort& e) {
            // A port that cannot be opened is not listed; one that is there
            // and refused is remembered, for the user to learn why.
            if (e.Kind() != PortError::NoSuchPort)
                refusals_.push_back({name, e});
        }
        try {
            comPort_->Close();
        } catch (const EComPort&) {
        }
    }
}

void LinkControl::SelectInitialPort()
{
    const std::vector<std::string> items = selector_.Items();
    selector_.SetText(items.empty() ? std::string() : items.front());
    SwitchPort();
}

void LinkControl::SwitchPort()
{
    // Down first, so a failing close cannot leave the flag claiming a link.
    portConnected_ = false;
    // Letting go never fails a switch: the port is released whatever its
    // driver says to lowering the lines or purging, and what it said goes
    // to the terminal.
    try {
        comPort_->Close();
    } catch (const EComPort& e) {
        std::fprintf(stderr, "Morvenal: %s\n", base::Visible(e.Detail()).c_str());
    }
    log_.ClearLog();
    comPort_->SetPort(selector_.Text());
    SetLineSettings();
    portConnected_ = comPort_->Open();
}

std::string LinkControl::DescribePort(const std::string& name) const
{
    const auto path = names_.DevicePath(name);
    if (!path)
        return name;
    std::string text = name + " — " + *path;
    const std::string device = system_.DescribeDevice(*path);
    if (!device.empty())
        text += " — " + device;
    return text;
}

}  // namespace morvenal::link
