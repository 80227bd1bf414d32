#include "LinkControl.h"

#include <QTimer>

#include <algorithm>

#include "NetworkPorts.h"
#include "base/Diagnostic.h"
#include "base/SystemReason.h"

namespace morvenal::link {

LinkControl::LinkControl(PortNameMap names, SystemView system)
    : LinkControl(std::make_shared<AnyPorts>(std::move(names), std::move(system)))
{
}

LinkControl::LinkControl(std::shared_ptr<const PortKind> kind)
    : kind_(std::move(kind)),
      tries_(std::make_unique<QTimer>())
{
    tries_->setInterval(1000);
    QObject::connect(tries_.get(), &QTimer::timeout, tries_.get(), [this] { TryReturn(); });
}

LinkControl::~LinkControl() = default;

void LinkControl::SetLineSettings(TBComPort& port)
{
    port.SetBaudRate(br19200);
    port.SetByteSize(bs8);
    port.SetParity(paNone);
}

void LinkControl::SetUp(TBComPort::TRxCharEvent onRxChar, std::function<void()> onDeliveriesWaiting)
{
    comPort_ = std::make_unique<TBComPort>(kind_);
    SetLineSettings(*comPort_);
    comPort_->SetOnRxChar(std::move(onRxChar));
    comPort_->SetOnDeliveriesWaiting(std::move(onDeliveriesWaiting));
    comPort_->SetOnLost([this](const TBComPort::Loss& loss) { OnLost(loss); });
    comPort_->SetOnReady([this] { OnReady(); });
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

LinkControl::State LinkControl::LinkState() const
{
    if (PortConnected())
        return State::Open;
    if (pending_ == Pending::Switch)
        return State::Connecting;
    if (!away_)
        return State::Closed;
    return MayComeBack() && reconnecting_ ? State::Trying : State::Away;
}

void LinkControl::TellList() const
{
    if (listChanged_)
        listChanged_();
}

void LinkControl::Probe(TBComPort& port, const std::string& name)
{
    try {
        port.SetPort(name);
        if (port.Open())
            ports_.push_back({name, DescribePort(name)});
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
    ports_.clear();
    chosen_.clear();
    refusals_.clear();
    for (const std::string& name : kind_->Candidates())
        Probe(*comPort_, name);
    ListNamed();
    TellList();
}

void LinkControl::ListNamed()
{
    // Not probed: a served port is connected to only when chosen.
    for (const std::string& name : named_)
        if (std::none_of(ports_.begin(), ports_.end(), [&](const ListedPort& port) { return port.name == name; }))
            ports_.push_back({name, DescribePort(name)});
}

void LinkControl::RescanPorts()
{
    ports_.clear();
    refusals_.clear();
    // A port object of its own, so the open one is not touched; it hands
    // nothing over, as it reads nothing while it probes.
    TBComPort probe(kind_);
    SetLineSettings(probe);
    const bool open = comPort_->Connected();
    for (const std::string& name : kind_->Candidates()) {
        if (open && comPort_->Port() == name)
            ports_.push_back({name, openedDescription_});
        else
            Probe(probe, name);
    }
    ListNamed();
    TellList();
}

void LinkControl::SelectInitialPort(const std::string& preferred)
{
    const bool listed = !preferred.empty()
        && (kind_->Named(preferred) || std::any_of(ports_.begin(), ports_.end(), [&](const ListedPort& port) {
                return port.name == preferred;
            }));
    chosen_ = listed ? preferred : ports_.empty() ? std::string() : ports_.front().name;
    TellList();
    SwitchPort(chosen_);
}

void LinkControl::SwitchPort(const std::string& name)
{
    chosen_ = name;
    // Down first, so a failing close cannot leave the flag claiming a link.
    portConnected_ = false;
    // Letting go never fails a switch: the port is released whatever its
    // driver says to lowering the lines or purging, and what it said goes
    // to the terminal.
    try {
        comPort_->Close();
    } catch (const EComPort& e) {
        base::Diagnostic(e.Detail());
    }
    away_.reset();
    pending_ = Pending::None;
    FollowTries();
    if (newLog_)
        newLog_();
    OpenAt(name);
    portConnected_ = comPort_->Ready();
    if (!portConnected_)
        pending_ = Pending::Switch;
}

bool LinkControl::OpenAt(const std::string& name)
{
    comPort_->SetPort(name);
    SetLineSettings(*comPort_);
    const bool opened = comPort_->Open();
    openedDescription_ = DescribePort(name);
    opened_ = kind_->Look(name);
    return opened;
}

void LinkControl::OnReady()
{
    const Pending pending = std::exchange(pending_, Pending::None);
    if (pending == Pending::Return) {
        Returned(comPort_->Port());
        return;
    }
    if (pending != Pending::Switch)
        return;
    portConnected_ = true;
    if (changed_)
        changed_(LinkChange::Opened, openedDescription_, {});
}

void LinkControl::OnLost(const TBComPort::Loss& loss)
{
    if (!loss.wasReady) {
        // An opening that never was there: a switch's is the switch's
        // failure, told now; a return's waits for the next try, quietly.
        if (std::exchange(pending_, Pending::None) == Pending::Switch && openFailed_)
            openFailed_(EComPort(loss.kind, comPort_->Port(), loss.why, loss.error));
        return;
    }
    if (!portConnected_)
        return;
    portConnected_ = false;
    away_ = AwayPort{comPort_->Port(), opened_.identity, opened_.byName};
    if (changed_)
        changed_(LinkChange::Lost, openedDescription_, loss.why);
    FollowTries();
}

void LinkControl::SetReconnecting(bool on)
{
    reconnecting_ = on;
    FollowTries();
}

void LinkControl::FollowTries()
{
    if (LinkState() == State::Trying) {
        if (!tries_->isActive())
            tries_->start();
    } else {
        tries_->stop();
    }
}

bool LinkControl::TryReturn()
{
    // Not while a try is under way: its opening tells when it is back.
    if (!away_ || !reconnecting_ || pending_ == Pending::Return)
        return false;
    // The name it went from first, then every name the kind has: an
    // adapter that knows who it is may come back under any of them.
    std::vector<PresentPort> present;
    const auto look = [&](const std::string& name) { present.push_back({name, kind_->Look(name).identity}); };
    look(away_->name);
    if (away_->identity)
        for (const std::string& name : kind_->Candidates())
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
    if (away_->identity && !(opened_.identity && SameDevice(*away_->identity, *opened_.identity))) {
        try {
            comPort_->Close();
        } catch (const EComPort&) {
        }
        return false;
    }
    if (!comPort_->Ready()) {
        pending_ = Pending::Return;
        return false;
    }
    Returned(*name);
    return true;
}

void LinkControl::Returned(const std::string& name)
{
    away_.reset();
    portConnected_ = true;
    FollowTries();
    if (chosen_ != name) {
        chosen_ = name;
        TellList();
    }
    if (changed_)
        changed_(LinkChange::Back, openedDescription_, {});
}

std::string ScanAdvice(const LinkControl& link)
{
    std::string told;
    const auto add = [&told](const std::string& text) { told += (told.empty() ? "" : "\n") + text; };
    if (link.Ports().empty())
        add(NoPortAdvice());
    if (!link.ScanRefusals().empty()) {
        add("Порты есть, но не открылись:");
        std::vector<std::string> remedies;
        for (const LinkControl::Refusal& refused : link.ScanRefusals()) {
            add(refused.name + " — " + refused.error.Where());
            const std::string remedy = RemedyOf(refused.error);
            if (!remedy.empty() && std::find(remedies.begin(), remedies.end(), remedy) == remedies.end())
                remedies.push_back(remedy);
        }
        for (const std::string& remedy : remedies)
            add(remedy);
    }
    return told;
}

}  // namespace morvenal::link
