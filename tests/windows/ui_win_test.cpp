// The window on Windows, under Wine and an X server, over a null-modem pair
// COM5:COM6 of pseudo-terminals (wine-run): the ports Wine has are listed,
// the first is opened, and a codegram written into COM5's line from Linux
// shows as its code and count.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QFileDialog>
#include <QTimer>

#include <vector>

#include "app/SettingsFile.h"
#include "base/Registry_win.h"
#include "ui/logview/LogSave.h"
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/logview/LogView.h"
#include "ui/journal/LogWindow.h"
#include "ui/common/MessageBoxes.h"
#include "app/Monitor.h"
#include "ui/main/Unit1.h"

#include "RunUntil.h"

using namespace morvenal;

namespace {

struct RecordedBoxes : ui::MessageBoxes {
    void ShowStartup(QWidget*) override { ++startups; }
    void ShowError(QWidget*, const QString& message, const QString&) override { errors.push_back(message); }
    int startups = 0;
    std::vector<QString> errors;
};

// Writes bytes into a line from the Linux side (null_modem.c).
void SendFromLinux(const std::string& port, const std::string& bytes)
{
    const std::string folder = std::getenv("MORVENAL_LINES_CONTROL");
    const std::string file = folder + "\\send-" + port;
    std::ofstream(file + ".new", std::ios::binary) << bytes;
    std::rename((file + ".new").c_str(), file.c_str());
}

QString LinkText(const TForm1& form)
{
    return form.StatusBar1->findChildren<QLabel*>().value(0)->text();
}

TEST(FormOnWine, ListsWinesPortsAndShowsWhatComes)
{
    RecordedBoxes boxes;
    morvenal::app::Monitor program(boxes);
    TForm1& form = program.Form();
    form.show();
    EXPECT_EQ(boxes.startups, 1);
    EXPECT_TRUE(boxes.errors.empty()) << boxes.errors.front().toStdString();

    ASSERT_EQ(form.lcom->count(), 2);
    EXPECT_EQ(form.lcom->itemText(0), "COM5");
    EXPECT_EQ(form.lcom->itemText(1), "COM6");
    EXPECT_EQ(form.lcom->currentText(), "COM5");
    EXPECT_TRUE(form.lcom->itemData(0, Qt::ToolTipRole).toString().startsWith(QStringLiteral("COM5 — \\\\.\\COM5")));
    EXPECT_TRUE(form.PortConnected());
    EXPECT_TRUE(RunUntil([&] { return LinkText(form) == "connected!"; }, 3000));

    SendFromLinux("COM5", "\x04\x05\x06");
    ASSERT_TRUE(RunUntil([&] { return form.list->item(0, 1)->text() == "1041 (4161)"; }));
    EXPECT_EQ(form.list->item(1, 1)->text(), "1");
    SendFromLinux("COM5", "\x01\x02\x03");
    ASSERT_TRUE(RunUntil([&] { return form.list->item(1, 1)->text() == "2"; }));
    EXPECT_EQ(form.list->item(0, 1)->text(), "1041 (4161)");
    EXPECT_EQ(form.txt1->toPlainText(), "04 05 06 \n01 02 03 ");
}

// A port served over the network, typed into the selector, through
// Winsock: a server of the test's own on 127.0.0.1 sends a codegram, and the
// window shows it as it shows a COM port's.
TEST(FormOnWine, ReadsAPortServedOverTheNetwork)
{
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    ASSERT_EQ(::listen(listener, 1), 0);
    u_long nonblocking = 1;
    ::ioctlsocket(listener, FIONBIO, &nonblocking);

    RecordedBoxes boxes;
    morvenal::app::Monitor program(boxes);
    TForm1& form = program.Form();
    form.show();
    form.lcom->setEditText(QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(at.sin_port)));
    form.lcomChange();
    SOCKET client = INVALID_SOCKET;
    ASSERT_TRUE(RunUntil([&] { return (client = ::accept(listener, nullptr, nullptr)) != INVALID_SOCKET; }));
    ASSERT_TRUE(RunUntil([&] { return form.PortConnected(); }));
    // The codegram with the server's own telnet offer before it, and a
    // byte 0xFF doubled after it.
    const char sent[] = "\xff\xfb\x03\x04\x05\x06\xff\xff";
    ASSERT_EQ(::send(client, sent, static_cast<int>(sizeof sent - 1), 0), static_cast<int>(sizeof sent - 1));
    ASSERT_TRUE(RunUntil([&] { return form.txt1->LineCount() >= 1 && !form.txt1->LineText(0).isEmpty(); }));
    ASSERT_TRUE(RunUntil([&] { return form.txt1->toPlainText().remove('\n').remove(' ') == "040506FF"; }))
        << form.txt1->toPlainText().toStdString();
    EXPECT_TRUE(RunUntil([&] { return LinkText(form) == "connected!"; }, 3000));
    EXPECT_TRUE(boxes.errors.empty());
    ::closesocket(client);
    ::closesocket(listener);
}

// A capture's file is opened by its wide name on Windows: a Russian name
// must come out as such, not as mangled bytes.  The tool window shows the
// same codegram's angle.
TEST(FormOnWine, CapturesToAFileWithARussianNameAndShowsTheAngle)
{
    RecordedBoxes boxes;
    morvenal::app::Monitor program(boxes);
    TForm1& form = program.Form();
    form.show();
    ASSERT_TRUE(form.PortConnected());
    const QString folder = QDir::temp().filePath(QStringLiteral("morvenal-запись"));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Запись азимута.txt");
    program.StartCapture(path);
    ASSERT_TRUE(program.Capturing()) << (boxes.errors.empty() ? "" : boxes.errors.front().toStdString());
    program.ShowAzimuth();
    ASSERT_NE(program.AzimuthTool(), nullptr);

    SendFromLinux("COM5", std::string("\x00\x01\x06", 3));  // code 4096
    ASSERT_TRUE(RunUntil([&] { return form.list->item(1, 1)->text() == "1"; }));
    program.AzimuthTool()->Refresh();
    EXPECT_EQ(program.AzimuthTool()->findChild<QLabel*>("angle")->text(), "90.00°");
    program.StopCapture();

    std::ifstream file(std::filesystem::path(path.toStdWString()), std::ios::binary);
    ASSERT_TRUE(file.good()) << "no file under the Russian name";
    std::stringstream text;
    text << file.rdbuf();
    const std::string captured = text.str();
    EXPECT_EQ(captured.rfind("# Morvenal capture, begun ", 0), 0u) << captured;
    EXPECT_NE(captured.find(", port COM5, connected\n"), std::string::npos) << captured;
    EXPECT_NE(captured.find("\t00 01 06 \n"), std::string::npos) << captured;
    EXPECT_TRUE(boxes.errors.empty());
    file.close();
    QDir(folder).removeRecursively();
}

// The window "Журнал" on Windows: each line with its time of day, a find
// by bytes and by code, and a move to a time.
TEST(FormOnWine, FindsInTheLogWithTimes)
{
    RecordedBoxes boxes;
    morvenal::app::Monitor program(boxes);
    TForm1& form = program.Form();
    form.show();
    ASSERT_TRUE(form.PortConnected());
    int sent = 0;
    for (const std::string& chunk :
         {std::string("\x04\x05\x06"), std::string("\x68\x01\x03"), std::string("\x04\x05\x06")}) {
        SendFromLinux("COM5", chunk);
        ++sent;
        ASSERT_TRUE(RunUntil([&] { return form.list->item(1, 1)->text() == QString::number(sent); }));
    }
    program.ShowFind();
    ui::LogWindow& journal = *program.LogTool();
    ASSERT_TRUE(journal.isVisible());
    journal.Sync();
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\t68 01 03 $"));
    EXPECT_TRUE(timed.match(journal.Log()->LineText(1)).hasMatch()) << journal.Log()->LineText(1).toStdString();
    // The local time of day, as Qt's own conversion gives it.
    const auto wall = journal.Log()->Store()->LineWallTime(1).time_since_epoch();
    EXPECT_EQ(journal.Log()->LineText(1).left(12),
              QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count())
                  .toString("HH:mm:ss.zzz"));

    const auto find = [&](const char* text) -> qint64 {
        journal.SetFindText(QString::fromUtf8(text));
        journal.FindNext();
        if (!RunUntil([&] { return !journal.Searching(); }) || !journal.Log()->HasSelection())
            return -1;
        return static_cast<qint64>(journal.Log()->SelectionStart().line);
    };
    EXPECT_EQ(find("680103"), 1);
    EXPECT_EQ(journal.FindResult(), "1 из 1");
    EXPECT_EQ(find("код 4161"), 2);
    EXPECT_EQ(journal.FindResult(), "2 из 2");
    EXPECT_TRUE(journal.GoToTime(journal.Log()->LineText(1).left(12)));
    EXPECT_LE(journal.Log()->SelectionStart().line, 1u);
    EXPECT_TRUE(boxes.errors.empty());
}

// Nothing is kept unless asked, in the registry as anywhere: a start, a run
// and a file dialog make no key of the program's or of Qt's, and no folder
// in the application data; remembering turned on makes the program's key,
// and turned off takes it away with its maker's.
TEST(FormOnWine, KeepsNothingInTheRegistryUnlessAsked)
{
    // Where a program's or Qt's own files would go: the roaming and the
    // local application data, under the maker's name or the program's.
    std::vector<QString> dataFolders;
    for (const char* variable : {"APPDATA", "LOCALAPPDATA"}) {
        const QString root = qEnvironmentVariable(variable);
        ASSERT_FALSE(root.isEmpty()) << variable << " is not set";
        for (const char* name : {"Quendor", "Morvenal", "QtProject"}) {
            dataFolders.push_back(root + '/' + QString::fromLatin1(name));
            QDir(dataFolders.back()).removeRecursively();
        }
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quendor");
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quendor");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QtProject");
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QtProject");
    {
        RecordedBoxes boxes;
        app::Monitor::Options options;
        options.settings = std::make_shared<app::SettingsFile>();
        app::Monitor monitor(boxes, link::PortNameMap(), link::SystemView(), std::move(options));
        monitor.Form().show();
        ASSERT_TRUE(RunUntil([&] { return monitor.Form().PortConnected(); }, 10000));
        const auto dialog = ui::MakeSaveDialog(&monitor.Form(), QStringLiteral("C:\\Morvenal-log.txt"),
                                               QStringLiteral("Сохранить"));
        QTimer::singleShot(500, dialog.get(), [&] { dialog->reject(); });
        dialog->exec();
    }
    EXPECT_FALSE(base::UserKeyIsThere(L"Software\\Quendor")) << "a run made the program's key";
    EXPECT_FALSE(base::UserKeyIsThere(L"Software\\QtProject")) << "the file dialog kept its folder";
    for (const QString& folder : dataFolders)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();

    {
        RecordedBoxes boxes;
        app::Monitor::Options options;
        auto store = std::make_shared<app::SettingsFile>();
        options.settings = store;
        app::Monitor monitor(boxes, link::PortNameMap(), link::SystemView(), std::move(options));
        monitor.SetRemembering(true);
        ASSERT_TRUE(RunUntil([&] { return base::UserKeyIsThere(L"Software\\Quendor\\Morvenal"); }, 10000));
        monitor.SetRemembering(false);
        ASSERT_TRUE(store->WaitForWrites(std::chrono::seconds(10)));
    }
    EXPECT_FALSE(base::UserKeyIsThere(L"Software\\Quendor")) << "turned off, it leaves a key behind";
    for (const QString& folder : dataFolders)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // As the program does at its start.
    app::SettingsFile::KeepQtsOwnStateUnwritten();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
