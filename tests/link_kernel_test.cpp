// What the kernel says of a device, and the ports it keeps Morvenal from.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <sys/sysmacros.h>
#include <termios.h>

#include "link/BComPort.h"
#include "link/KernelView_linux.h"
#include "LinkTestSupport.h"

using namespace morvenal;
using namespace morvenal::link;
using namespace morvenal::link_tests;

namespace {

// ---- what the kernel says about a device ------------------------------------

TEST(DeviceVerdict, DecidesFromTheKernelsFacts)
{
    // An absent type stays nullopt, which is a different fact from type 0: the rows below expect
    // 4:65 with type 0 to be NoDevice, while 188:0 without a type is Usable. The flags keep their
    // defaults.
    const auto facts = [](unsigned mj, unsigned mn, std::optional<int> type = std::nullopt) {
        DeviceFacts f;
        f.major = mj;
        f.minor = mn;
        f.serialCoreType = type;
        return f;
    };
    // Takes the facts by value and a pointer to a bool member, so a row can raise one flag without
    // a helper for each flag.
    const auto with = [](DeviceFacts f, bool DeviceFacts::*flag) {
        f.*flag = true;
        return f;
    };
    using V = DeviceVerdict;
    const std::string console = "the system console", session = "the terminal of a session in use";
    // Several rows pair a usable device with a flag to pin which fact wins: 4:64 with type 4 would
    // be usable as a 16550A, yet the active console flag makes it InUse.
    const struct {
        const char* what;
        DeviceFacts facts;
        DeviceVerdict verdict;
        std::string reason;
    } cases[] = {
        {"serial-core port with no UART (type 0)", facts(4, 65, 0), V::NoDevice,
         "no UART behind this port (serial type 0, unknown)"},
        {"serial-core 16550A (type 4)", facts(4, 65, 4), V::Usable, "usable"},
        {"USB-serial: no type attribute", facts(188, 0), V::Usable, "usable"},
        {"CDC-ACM: no type attribute", facts(166, 0), V::Usable, "usable"},
        {"pseudo-terminal", facts(136, 3), V::Usable, "usable"},
        {"/dev/ptmx", facts(5, 2), V::NoDevice, "the pseudo-terminal multiplexer, not a port"},
        {"/dev/tty, no controlling terminal", facts(5, 0), V::NoDevice, "no controlling terminal"},
        {"/dev/tty, a controlling terminal", with(facts(5, 0), &DeviceFacts::hasControllingTerminal), V::InUse,
         "this program's own terminal"},
        {"/dev/console", facts(5, 1), V::InUse, console},
        {"active console UART", with(facts(4, 64, 4), &DeviceFacts::isActiveConsole), V::InUse, console},
        {"a session's terminal", with(facts(136, 3), &DeviceFacts::isSessionTerminal), V::InUse, session},
        {"a session's terminal on a serial line", with(facts(4, 65, 4), &DeviceFacts::isSessionTerminal), V::InUse,
         session},
        {"a terminal elsewhere, not this one", with(facts(136, 3), &DeviceFacts::hasControllingTerminal), V::Usable,
         "usable"},
    };
    for (const auto& c : cases) {
        const Judgement judged = Judge(c.facts);
        EXPECT_EQ(judged.verdict, c.verdict) << c.what;
        EXPECT_EQ(judged.reason, c.reason) << c.what;
    }
}

TEST(KernelView, ReadsSysfsAndProc)
{
    FakeKernel k;
    // Minor 300 does not fit in eight bits. In the tty_nr field of /proc the low byte of the minor
    // (44) and its higher bits (1) stand on either side of the major, so this login line is found
    // only if both parts are put together again.
    const dev_t placeholder = makedev(4, 65), uart = makedev(4, 66), console = makedev(4, 64), usb = makedev(188, 0),
                login = makedev(4, 300), mine = makedev(136, 9);
    k.Write(k.Device(placeholder, "platform/serial8250/tty/ttyS1") + "/type", "0\n");
    k.Write(k.Device(uart, "platform/serial8250/tty/ttyS2") + "/type", "4\n");
    k.Write(k.Device(console, "platform/serial8250/tty/ttyS0") + "/type", "4\n");
    // The active list holds names, not numbers; this dev file is what leads from ttyS0 to 4:64,
    // the number the console row asks about.
    k.Write("sys/class/tty/ttyS0/dev", "4:64\n");
    k.Write("sys/class/tty/tty0/dev", "4:0\n");
    k.Write("sys/class/tty/console/active", "tty0 ttyS0\n");
    k.UsbDevice(usb, "FTDI", "FT232R USB UART", "A50285BI");
    // A getty on a serial line; its name holds what would trip a naive parse.
    k.Write("proc/777/stat", "777 (agetty) (x) S 1 777 777 " + FakeKernel::TtyNr(login) + " -1 0");
    // The entry has no closing parenthesis and no fields after it. A scan has to pass over it and
    // still find the login line of process 777.
    k.Write("proc/778/stat", "778 (gone");  // ended while it was read

    // One view serves the whole test, including the checks after proc/self/stat is written, so
    // Inspect must read the files at each call and not keep what it saw at construction.
    const KernelView view(k.Roots());
    const struct {
        const char* what;
        dev_t device;
        DeviceVerdict verdict;
    } cases[] = {
        {"placeholder UART", placeholder, DeviceVerdict::NoDevice},
        {"16550A", uart, DeviceVerdict::Usable},
        {"the active console", console, DeviceVerdict::InUse},
        {"USB-serial", usb, DeviceVerdict::Usable},
        {"a login line", login, DeviceVerdict::InUse},
        {"/dev/tty, no controlling terminal", makedev(5, 0), DeviceVerdict::NoDevice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Judge(view.Inspect(c.device)).verdict, c.verdict) << c.what;
    EXPECT_EQ(view.Inspect(uart).serialCoreType, 4);
    // A missing attribute must not turn into 0, because type 0 is judged to be no device and would
    // rule out USB ports.
    EXPECT_FALSE(view.Inspect(usb).serialCoreType.has_value());

    // Our own terminal, found through /proc/self.
    k.Write("proc/self/stat", "42 (test) S 1 42 42 " + FakeKernel::TtyNr(mine) + " -1 0");
    // A controlling terminal alone leaves a pseudo-terminal usable, as the DeviceVerdict table
    // shows, so the view must also have matched this device's number to the terminal in use.
    EXPECT_EQ(Judge(view.Inspect(mine)).verdict, DeviceVerdict::InUse);
    // The same number was NoDevice in the table above; only the new proc/self/stat changes the
    // answer.
    EXPECT_EQ(Judge(view.Inspect(makedev(5, 0))).verdict, DeviceVerdict::InUse);

    EXPECT_EQ(view.UsbDescription(usb), "FTDI FT232R USB UART, A50285BI");
    // A port that is not on USB, and a number sysfs does not know, both give an empty text and not
    // an error.
    EXPECT_EQ(view.UsbDescription(uart), "");
    EXPECT_EQ(view.UsbDescription(makedev(188, 1)), "") << "no such device";
}

TEST(TBComPort, OnlyTheSerialCoresTypeZeroMeansNoDevice)
{
    // A real pseudo-terminal stands in for each kind of port; the sysfs
    // attribute the kernel would give it is the test's input.  Pseudo-
    // terminals answer TIOCGSERIAL with ENOTTY and USB ports with type 0:
    // neither may count.
    const struct {
        const char* what;
        const char* type;  // nullptr: no attribute
        std::optional<PortError> error;
    } cases[] = {
        {"serial-core port, type 0", "0\n", PortError::NoSuchPort},
        {"serial-core 16550A", "4\n", std::nullopt},
        {"USB-serial or CDC-ACM: no attribute", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh kernel tree and terminal for each case keep the type file of one case from
        // reaching the next.
        FakeKernel k;
        Pty pty;
        struct stat slave {};
        // The fake sysfs entry must carry the terminal's real device number, since that number is
        // what the view looks up when the port opens.
        ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
        // The entry is made in every case, so the last one differs from the others only in having
        // no type file.
        const std::string folder = k.Device(slave.st_rdev, "tty/port");
        if (c.type)
            k.Write(folder + "/type", c.type);
        TBComPort port(PortNameMap(), KernelView(k.Roots()));
        port.SetPort(pty.SlavePath());
        // An empty optional on both sides means that Open threw nothing.
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), c.error);
        EXPECT_EQ(port.Connected(), !c.error);
    }
}

TEST(TBComPort, TerminalsOfSessionsAreBusyAndUntouched)
{
    TempFolder dev;
    Pty pty;
    // This is the only name in the folder, so COM5 below can be busy only if it is mapped to
    // ttyUSB0.
    dev.Link("ttyUSB0", pty.SlavePath());
    // A login-like session: a process whose controlling terminal this is.
    // It first tries the port itself, as /dev/tty and by its name.
    QProcess session;
    // The first argument is the terminal the session takes as its own; the other two are the names
    // it tries, with one line of output for each.
    session.start(OPEN_PROBE,
                  {QString::fromStdString(pty.SlavePath()), "/dev/tty", QString::fromStdString(pty.SlavePath())});
    ASSERT_TRUE(session.waitForStarted());
    const termios before = SettingsOf(pty.Master());
    QByteArray said;
    // Each read empties the process's output buffer, so the text is gathered in said and a line
    // that arrives in pieces is still counted once.
    const auto lines = [&] {
        said += session.readAllStandardOutput();
        return said.count('\n');
    };
    // The wait also ends when the process does, so a probe that fails early is reported with its
    // error output and not after ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines() >= 2 || session.state() != QProcess::Running; }, 10000));
    const QList<QByteArray> outcomes = said.split('\n');
    ASSERT_GE(outcomes.size(), 2) << session.readAllStandardError().toStdString();
    EXPECT_EQ(outcomes[0].toStdString(), kBusy) << "/dev/tty from inside the session";
    EXPECT_EQ(outcomes[1].toStdString(), kBusy) << "its own terminal by name";

    // From outside the session: by its path, through a link, by a COM name.
    TBComPort port{PortNameMap(dev.Str())};
    // The session must still be running here, as the terminal is busy only while it belongs to a
    // live session.
    for (const std::string& name : {pty.SlavePath(), dev.Str() + "/ttyUSB0", std::string("COM5")}) {
        port.SetPort(name);
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), PortError::Busy) << name;
    }
    // Being refused is not enough: Open has to give up before it applies its own line settings, or
    // the session's terminal would be left changed.
    EXPECT_TRUE(SameSettings(SettingsOf(pty.Master()), before)) << "the terminal was reconfigured";

    // The end of its input lets the session finish, so this comes only after the last attempt from
    // outside.
    session.closeWriteChannel();
    ASSERT_TRUE(session.waitForFinished(10000));
    EXPECT_EQ(session.exitCode(), 0) << session.readAllStandardError().toStdString();
}

}  // namespace
