#include "LinkControl.h"

#include <algorithm>
#include <cstdio>

#include "base/SystemReason.h"
#include "base/Visible.h"

namespace morvenal::link {

LinkControl::LinkControl(PortSelector& selector, LinkLog& log, PortNameMap names, SystemView system)
    : selector_(selector),
      log_(log),
      names_(std::move(names)),
      system_(std::move(system))
{
}

void LinkControl::SetLineSettings(TBComPort& port)
{
    port.SetBaudRate(br19200);
    port.SetByteSize(bs8);
    port.SetParity(paNone);
}

void LinkControl::SetUp(TBComPort::TRxCharEvent onRxChar, std::function<void()> onDeliveriesWaiting)
{
    comPort_ = std::make_unique<TBComPort>(names_, system_);
    SetLineSettings(*comPort_);
    comPort_->SetOnRxChar(std::move(onRxChar));
    comPort_->SetOnDeliveriesWaiting(std::move(onDeliveriesWaiting));
    comPort_->SetOnLost([this](long error) { OnLost(error); });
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

void LinkControl::Probe(TBComPort& port, const char* name)
{
    try {
        port.SetPort(name);
        if (port.Open())
            selector_.AddItem(name, DescribePort(name));
    } catch (const EComPort& e) {
        // A port that cannot be opened is not listed; one that is there
        // and refused is remembered, for the user to learn why.
        if (e.Kind() != PortError::NoSuchPort)
            refusals_.push_back({name, e});
    }
    try {
        port.Close();
    } catch (const EComPort&) {
    }
}

void LinkControl::ScanPorts()
{
    selector_.ClearItemsAndText();
    refusals_.clear();
    for (const char* name : PortNames)
        Probe(*comPort_, name);
}

void LinkControl::RescanPorts()
{
    const std::string text = selector_.Text();
    selector_.ClearItemsAndText();
    refusals_.clear();
    // A port object of its own, so the open one is not touched; it hands
    // nothing over, as it reads nothing while it probes.
    TBComPort probe(names_, system_);
    SetLineSettings(probe);
    const bool open = comPort_->Connected();
    for (const char* name : PortNames) {
        if (open && comPort_->Port() == name)
            selector_.AddItem(name, openedDescription_);
        else
            Probe(probe, name);
    }
    selector_.SetText(text);
}

void LinkControl::SelectInitialPort(const std::string& preferred)
{
    const std::vector<std::string> items = selector_.Items();
    const bool listed = !preferred.empty() && std::find(items.begin(), items.end(), preferred) != items.end();
    selector_.SetText(listed ? preferred : items.empty() ? std::string() : items.front());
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
    away_.reset();
    log_.ClearLog();
    portConnected_ = OpenAt(selector_.Text());
}

bool LinkControl::OpenAt(const std::string& name)
{
    comPort_->SetPort(name);
    SetLineSettings(*comPort_);
    const bool opened = comPort_->Open();
    openedDescription_ = DescribePort(name);
    openedIdentity_ = system_.Identify(comPort_->DevicePath());
    openedByName_ = system_.ComesBackByName(comPort_->DevicePath());
    return opened;
}

void LinkControl::OnLost(long error)
{
    if (!portConnected_)
        return;
    portConnected_ = false;
    away_ = AwayPort{comPort_->Port(), openedIdentity_, openedByName_};
    if (changed_)
        changed_(LinkChange::Lost, openedDescription_,
                 error == 0 ? std::string("the device hung up") : base::NativeReason(error));
}

bool LinkControl::TryReturn()
{
    if (!away_ || !reconnecting_)
        return false;
    // The name it went from first, then every name of the table: an
    // adapter that knows who it is may come back under any of them.
    std::vector<PresentPort> present;
    const auto look = [&](const std::string& name) {
        const auto path = names_.DevicePath(name);
        present.push_back({name, path ? system_.Identify(*path) : std::nullopt});
    };
    look(away_->name);
    if (away_->identity)
        for (const char* name : PortNames)
            if (name != away_->name)
                look(name);
    const std::optional<std::string> name = ReturnedAs(away_->name, away_->identity, away_->byName, present);
    if (!name)
        return false;
    try {
        if (!OpenAt(*name))
            return false;
    } catch (const EComPort&) {
        // Not there yet, or not ready: the next try will tell.
        return false;
    }
    // Another adapter may have taken the node between the look and the
    // opening: only the same one is kept.
    if (away_->identity && !(openedIdentity_ && SameDevice(*away_->identity, *openedIdentity_))) {
        try {
            comPort_->Close();
        } catch (const EComPort&) {
        }
        return false;
    }
    away_.reset();
    portConnected_ = true;
    if (selector_.Text() != *name)
        selector_.SetText(*name);
    if (changed_)
        changed_(LinkChange::Back, openedDescription_, {});
    return true;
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
