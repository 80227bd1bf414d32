// What the program remembers when asked, and that by default it writes
// nothing into the user's home, Qt's own file dialog state included.  Every
// store here is a folder of the test's own; ctest points the user's settings
// folder at one of the build's, so no test reads or writes the user's own.

#include <gtest/gtest.h>

#include <QApplication>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "app/IniText.h"
#include "app/Monitor.h"
#include "app/Settings.h"
#include "app/SettingsFile.h"
#include "FormFixture.h"
#include "Loopback.h"
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/common/WindowPlace.h"
#include "ui/journal/LogWindow.h"

using namespace morvenal;
using app::Remembered;
namespace fs = std::filesystem;

namespace {

// ---- reading what was kept -------------------------------------------------

TEST(Remembered, WhatCannotBeUsedGivesItsDefaultAndAWordWhy)
{
    // Set away from the defaults as far as possible, since the round trip below compares the whole
    // struct: a field lost in storing or reading is noticed only if its value here is not the one
    // it would fall back to. Served ports are left to the next test.
    Remembered full;
    full.remember = true;
    full.port = QStringLiteral("COM7");
    full.journal = Remembered::Window{QRect(100, 120, 700, 500), true};
    full.azimuth = Remembered::Window{QRect(900, 40, 669, 440), false};
    full.showTimes = true;
    full.showMeanings = true;
    full.reconnect = false;
    full.stepTolerance = 1000;
    full.gapLimitMs = 250;
    full.span = 2;
    full.saveFolder = QStringLiteral("/srv/logs");
    full.captureFolder = QStringLiteral("/srv/captures");
    // No complaint list is passed here, so that argument may be left out; the table below passes
    // one.
    EXPECT_EQ(app::ReadRemembered(app::StoredValues(full)), full) << "what is kept reads back the same";

    const Remembered defaults;
    // As an INI file gives them back: text.
    const auto text = [](const char* value) { return QVariant(QString::fromUtf8(value)); };
    // Each case starts from the defaults and names just what should differ, so a nullptr claims
    // that the bad value changed nothing else either.
    const struct {
        const char* what;
        QVariantMap stored;
        // What differs from the defaults once read (nullptr: nothing).
        std::function<void(Remembered&)> expected;
        // Compared as an exact count: a value cut down or converted without a word has 0, and the
        // case with four bad keys must give four, so one bad key does not stop the reading of the
        // rest.
        int complaints;
    } cases[] = {
        {"nothing kept", {}, nullptr, 0},
        {"as an INI file gives it",
         {{"remember", text("true")}, {"azimuth/stepTolerance", text("300")}},
         [](Remembered& r) {
             // The text "300" has to become the number 300 and "true" a switch without a
             // complaint, as text is what a kept file gives back.
             r.remember = true;
             r.stepTolerance = 300;
         },
         0},
        {"garbage for a switch", {{"remember", text("yes please")}}, nullptr, 1},
        {"a list for a switch", {{"reconnect", QVariant(QStringList{"a", "b"})}}, nullptr, 1},
        {"a tolerance of 0", {{"azimuth/stepTolerance", 0}}, nullptr, 1},
        {"a tolerance past half a turn", {{"azimuth/stepTolerance", text("8193")}}, nullptr, 1},
        {"a gap limit that is not a number", {{"azimuth/gapLimitMs", text("abc")}}, nullptr, 1},
        {"a gap limit past an int", {{"azimuth/gapLimitMs", text("1000000000000")}}, nullptr, 1},
        {"a span that is not one", {{"azimuth/span", 3}}, nullptr, 1},
        {"a port over two lines", {{"port", text("COM1\nCOM2")}}, nullptr, 1},
        {"a port that is a number", {{"port", 5}}, nullptr, 1},
        {"a place far off every screen is kept, to be brought back",
         {{"journal/geometry", QRect(-10000, -10000, 600, 400)}},
         [](Remembered& r) {
             // Reading leaves the place at -10000 alone, because moving it onto a screen is the
             // work of ui::FitOnScreens, tested below. An x of 5000000 is refused instead, with
             // one complaint. No "journal/open" is stored here, so the window counts as closed.
             r.journal = Remembered::Window{QRect(-10000, -10000, 600, 400), false};
         },
         0},
        {"a huge size is cut down",
         {{"azimuth/geometry", QRect(0, 0, 1000000, 1000000)}, {"azimuth/open", text("true")}},
         [](Remembered& r) {
             // Each side is limited on its own, 1000000 to 16384, and no complaint is made: the
             // place stays usable, unlike the empty one further down, which is refused.
             r.azimuth = Remembered::Window{QRect(0, 0, 16384, 16384), true};
         },
         0},
        {"a place beyond any desk", {{"journal/geometry", QRect(5000000, 0, 600, 400)}}, nullptr, 1},
        {"a place that is not one", {{"journal/geometry", text("here")}}, nullptr, 1},
        {"an empty place", {{"journal/geometry", QRect(10, 10, 0, 0)}}, nullptr, 1},
        {"every value wrong at once",
         {{"remember", 3.5},
          {"reconnect", text("")},
          {"azimuth/span", text("-1")},
          {"folders/save", QVariant(QVariantMap())}},
         nullptr,
         4},
    };
    for (const auto& c : cases) {
        QStringList complaints;
        Remembered expected = defaults;
        // An empty std::function throws when called, so the nullptr cases have to be passed over
        // here.
        if (c.expected)
            c.expected(expected);
        EXPECT_EQ(app::ReadRemembered(c.stored, &complaints), expected) << c.what;
        // The complaints themselves are printed on a mismatch, which tells which key was refused
        // or wrongly let through.
        EXPECT_EQ(complaints.size(), c.complaints) << c.what << ": " << complaints.join("; ").toStdString();
    }
}

TEST(Remembered, ServedPortsUsedBeforeAreKeptNewestFirst)
{
    Remembered kept;
    kept.remember = true;
    // The second name carries brackets, colons and a percent sign, which must come through the
    // stored form unchanged. The comparison covers the order as well as the names.
    kept.servedPorts = {"rfc2217://bench-pi:2001", "tcp://[fe80::1%eth0]:2000"};
    const Remembered read = app::ReadRemembered(app::StoredValues(kept));
    EXPECT_EQ(read.servedPorts, kept.servedPorts);
    // Read back through the file's own text too.
    const std::optional<QVariantMap> values = app::ReadIniText(app::IniText(app::StoredValues(kept)));
    // ReadIniText gives no value for text it cannot read, so this has to hold before the result is
    // dereferenced.
    ASSERT_TRUE(values);
    EXPECT_EQ(app::ReadRemembered(*values).servedPorts, kept.servedPorts);
    // No more than are listed.
    QVariantMap many{{"remember", "true"}, {"ports/served", "a b c d e f g h i j"}};
    // The stored form is one text with spaces between the names, here ten of them. Exactly
    // kServedPortsKept must be left, so this check holds for a limit of ten or less.
    EXPECT_EQ(app::ReadRemembered(many).servedPorts.size(), app::kServedPortsKept);
}

TEST(WindowPlace, ARememberedPlaceIsBroughtOntoTheScreensThereAreNow)
{
    // The two screens lie side by side, the second beginning at x = 1280 where the first ends.
    // Several expected places below depend on that shared edge.
    const QRect left(0, 0, 1280, 800);
    const QRect right(1280, 0, 1920, 1080);
    // A window that fits keeps its size and is moved just far enough. At x = 1000 and 600 wide it
    // would end at 1600, so it goes to 1280 - 600 = 680. With the second screen gone, y = 500
    // becomes 800 - 400 = 400 in the same way. The window at x = 1200 has 80 pixels on the left
    // screen and 520 on the right, so the right one takes it, at its edge 1280.
    const struct {
        const char* what;
        QRect wanted;
        QList<QRect> screens;
        QRect fitted;
    } cases[] = {
        {"on the screen", QRect(100, 100, 600, 400), {left}, QRect(100, 100, 600, 400)},
        {"far off to the top left", QRect(-10000, -10000, 600, 400), {left}, QRect(0, 0, 600, 400)},
        {"half past the right edge", QRect(1000, 100, 600, 400), {left}, QRect(680, 100, 600, 400)},
        {"larger than the screen", QRect(0, 0, 16384, 16384), {left}, left},
        {"on the second screen", QRect(2000, 500, 600, 400), {left, right}, QRect(2000, 500, 600, 400)},
        {"the second screen gone", QRect(2000, 500, 600, 400), {left}, QRect(680, 400, 600, 400)},
        {"mostly on the second", QRect(1200, 100, 600, 400), {left, right}, QRect(1280, 100, 600, 400)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FitOnScreens(c.wanted, c.screens), c.fitted) << c.what;
}

TEST(WindowPlace, ASecondWindowGoesBesideTheMainOneNarrowedRatherThanOverIt)
{
    using ui::Side;
    // The main window as it opens, centred: 423 wide.
    const QRect screen1280(0, 0, 1280, 800), screen1024(0, 0, 1024, 768), screen1920(0, 0, 1920, 1080);
    // Centred with the fraction dropped: (1280 - 423) / 2 gives 428 and (800 - 174) / 2 gives 313.
    // The expected places below are worked out from these, so a change here changes them too.
    const QRect main1280(428, 313, 423, 174), main1024(300, 297, 423, 174), main1920(748, 453, 423, 174);
    // A gap of 8 pixels is kept beside the main window. On the right of main1920 that gives 748 +
    // 423 + 8 = 1179, on the left 748 - 8 - 669 = 71. The top follows the main window's unless the
    // bottom would leave the screen: 520 high on a screen of 800 moves it up from 313 to 280.
    const struct {
        const char* what;
        QRect main;
        QSize size;
        // The least width the window may be cut to; 0 forbids narrowing. Left of main1024 there
        // are 300 - 8 = 292 pixels: enough for a narrowest of 271, so the window becomes 292 wide,
        // but not for 400, so it keeps its 669 and covers the main window from the screen's edge.
        int narrowest;
        QRect screen;
        Side side;
        // The height is limited to the screen's whatever the narrowest is: 2000 becomes 800, and
        // the top goes to 0.
        QRect placed;
    } cases[] = {
        {"room on the right", main1920, QSize(669, 440), 0, screen1920, Side::Right, QRect(1179, 453, 669, 440)},
        {"room on the left", main1920, QSize(669, 440), 0, screen1920, Side::Left, QRect(71, 453, 669, 440)},
        {"no room on its side, room on the other", QRect(1100, 300, 423, 174), QSize(600, 400), 0, screen1920,
         Side::Right, QRect(492, 300, 600, 400)},
        {"narrowed to the room on its side", main1280, QSize(669, 440), 262, screen1280, Side::Left,
         QRect(0, 313, 420, 440)},
        {"narrowed on the right", main1280, QSize(720, 520), 200, screen1280, Side::Right, QRect(859, 280, 421, 520)},
        {"a column at 1024", main1024, QSize(620, 651), 271, screen1024, Side::Left, QRect(0, 117, 292, 651)},
        {"too narrow a room: over the main window, at the edge", main1024, QSize(669, 440), 400, screen1024, Side::Left,
         QRect(0, 297, 669, 440)},
        {"never narrowed without a narrowest", main1280, QSize(669, 440), 0, screen1280, Side::Right,
         QRect(611, 313, 669, 440)},
        {"higher than the screen", main1280, QSize(400, 2000), 0, screen1280, Side::Right, QRect(859, 0, 400, 800)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::PlaceBeside(c.main, c.size, c.narrowest, c.screen, c.side), c.placed) << c.what;
}

// ---- the store -------------------------------------------------------------

// The settings file's text is QSettings' own INI form: a file an earlier
// version kept reads the same, and one kept now reads the same to QSettings.
TEST(IniText, ReadsAndWritesWhatQSettingsDoes)
{
    TempFolder folder;
    // Each text holds something the INI form treats specially: a comma would make a list, outer
    // spaces would be trimmed, a leading @ marks a typed value. After the escape character come
    // "a" and "f", which are hex digits themselves and must not be read as part of the escape; the
    // literal is split in two for the same reason.
    const QStringList texts = {
        QStringLiteral("COM5"),
        QStringLiteral("/home/Иван Петров/логи"),
        QStringLiteral("C:\\Users\\Müller\\Desktop"),
        QStringLiteral("a, b; c = d"),
        QStringLiteral(" leading and trailing "),
        QStringLiteral("\"quoted\" and \\ backslash"),
        QStringLiteral("@at the start"),
        QStringLiteral("tab\there, escape \x1b"
                       "af after it"),
        QStringLiteral("#not a comment"),
        QString(),
    };
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        // The text is stored both at the top level and in a group, since the INI form writes the
        // two under different sections. The switch, number and rectangle go along to show that a
        // difficult text does not damage its neighbours.
        QVariantMap values{{"port", texts[i]},
                           {"folders/save", texts[i]},
                           {"remember", true},
                           {"azimuth/stepTolerance", 256},
                           {"journal/geometry", QRect(-40, 60, 640, 420)}};
        // Kept by QSettings, read here.
        const QString theirs = QString::fromStdString((folder.Path() / ("theirs" + std::to_string(i))).string());
        {
            // The scope matters: QSettings may hold its changes back until it is destroyed, and
            // the file has to be complete before it is opened below.
            QSettings settings(theirs, QSettings::IniFormat);
            for (auto v = values.cbegin(); v != values.cend(); ++v)
                settings.setValue(v.key(), v.value());
        }
        QFile file(theirs);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::optional<QVariantMap> read = app::ReadIniText(file.readAll());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->value("port").toString(), texts[i]);
        EXPECT_EQ(read->value("folders/save").toString(), texts[i]);
        // Switches and numbers come back as their text, not as bool or int, and it is
        // ReadRemembered that converts them. The rectangle keeps its type, because its stored form
        // names it.
        EXPECT_EQ(read->value("remember").toString(), "true");
        EXPECT_EQ(read->value("azimuth/stepTolerance").toString(), "256");
        EXPECT_EQ(read->value("journal/geometry").toRect(), QRect(-40, 60, 640, 420));
        EXPECT_EQ(app::ReadRemembered(*read).port, texts[i]);

        // Kept here, read by QSettings and here.
        const QByteArray ours = app::IniText(values);
        const QString oursPath = QString::fromStdString((folder.Path() / ("ours" + std::to_string(i))).string());
        // The temporary stream is closed at the end of this statement, so QSettings finds the
        // whole text on disk.
        std::ofstream(oursPath.toStdString(), std::ios::binary) << ours.toStdString();
        QSettings settings(oursPath, QSettings::IniFormat);
        // A status other than NoError would mean that QSettings could not parse our text, even if
        // some values happened to be readable.
        EXPECT_EQ(settings.status(), QSettings::NoError);
        EXPECT_EQ(settings.value("port").toString(), texts[i]) << ours.toStdString();
        EXPECT_EQ(settings.value("journal/geometry").toRect(), QRect(-40, 60, 640, 420));
        // Compared as whole maps, so a key added, lost or given another type by either writer
        // shows up, beyond the values looked at one by one.
        EXPECT_EQ(app::ReadIniText(ours), *read) << ours.toStdString();
    }
    // What is not settings at all.
    for (const char* text : {"[General\nport=COM5\n", "just words\n", "port=\"open quote\n", "port=COM5\\\n",
                             "port=half a pair \\xd8eA\n"})
        EXPECT_FALSE(app::ReadIniText(text)) << text;
}

// Each call makes a new store, even for the same path, so what a later one loads has to come from
// the file and not from the memory of the one before.
std::shared_ptr<app::SettingsFile> StoreAt(const fs::path& file)
{
    return std::make_shared<app::SettingsFile>(QString::fromStdString(file.string()));
}

TEST(SettingsFile, KeepsReadsAndForgets)
{
    TempFolder folder;
    // Two levels are named and neither the folder nor the file exists yet, so the first save has
    // to make both.
    const fs::path file = folder.Path() / "Quendor" / "Morvenal.conf";
    {
        const auto store = StoreAt(file);
        const auto nothing = store->Load(std::chrono::seconds(10));
        // Loading has a time limit, and no answer within it is a failure. A file that does not
        // exist is an ordinary answer: no values and no problem.
        ASSERT_TRUE(nothing);
        EXPECT_TRUE(nothing->values.isEmpty());
        EXPECT_TRUE(nothing->problem.isEmpty());
        EXPECT_FALSE(fs::exists(file)) << "reading writes nothing";
        // Two saves follow each other without a wait, and the later one has to be what stays in
        // the file, however the writes are carried out.
        store->Save({{"port", "COM7"}, {"journal/geometry", QRect(1, 2, 300, 400)}});
        store->Save({{"port", "COM3"}, {"journal/geometry", QRect(1, 2, 300, 400)}});
        // Waited for before the store goes out of scope, so the second store below reads a
        // finished file.
        ASSERT_TRUE(store->WaitForWrites(std::chrono::seconds(10)));
    }
    const auto store = StoreAt(file);
    const auto kept = store->Load(std::chrono::seconds(10));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->values.value("port"), "COM3") << "the newest save";
    EXPECT_EQ(kept->values.value("journal/geometry").toRect(), QRect(1, 2, 300, 400));
    // Forgetting is waited for like a save. It takes the file and then its folder, which is empty
    // by now.
    store->Forget();
    ASSERT_TRUE(store->WaitForWrites(std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path())) << "its folder held nothing else";
}

// Whatever stands where the settings would be kept and is not a plain file
// of the user's own is neither read nor written, nor anything it leads to:
// the program goes on with the defaults and says so once.
TEST(SettingsFile, WhatIsNotAPlainFileOfTheUsersOwnIsLeftAlone)
{
    TempFolder folder;
    // The file a link leads to. Its text is compared after each case, since a write that followed
    // the link would change this one and not the link.
    const fs::path elsewhere = folder.Path() / "passwd";
    const std::string precious = "root:x:0:0:root:/root:/bin/bash\n";
    const struct {
        const char* what;
        // Called with the settings' folder already made and empty, so a plant usually needs to
        // make just the file's own entry.
        std::function<void(const fs::path& file)> plant;
        const char* why;
        // Making a device and giving a file away need root; such cases are passed over for other
        // users.
        bool asRoot = false;
    } cases[] = {
        {"a link to a file elsewhere", [&](const fs::path& file) { fs::create_symlink(elsewhere, file); },
         "it is a symbolic link"},
        {"a link to nothing yet", [&](const fs::path& file) { fs::create_symlink(folder.Path() / "new", file); },
         "it is a symbolic link"},
        {"a FIFO with no writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "it is not a plain file"},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "it is not a plain file"},
        {"a file larger than settings are",
         [](const fs::path& file) {
             std::ofstream(file) << "[General]\n";
             // One byte past the limit, the smallest size that has to be refused. The start of the
             // file is a valid section header, so it is the size and not the beginning that rules
             // it out.
             fs::resize_file(file, app::SettingsFile::kLargestFile + 1);
         },
         "it is larger than settings are"},
        {"the folder a link to another",
         [&](const fs::path& file) {
             // The loop has just made this folder, and it must go before a link can take its name.
             // It is still empty, so a plain remove is enough.
             fs::remove(file.parent_path());
             fs::create_directory(folder.Path() / "other");
             fs::create_directory_symlink(folder.Path() / "other", file.parent_path());
         },
         "its folder is not a plain folder"},
        {"a device", [](const fs::path& file) { ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
         "it is not a plain file", true},
        {"a file of another user",
         [](const fs::path& file) {
             // The contents are good settings, so the values can come out empty for no reason but
             // the owner.
             std::ofstream(file) << "[General]\nport=COM7\n";
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0)
            continue;
        {
            // Written anew for each case, and closed by the scope before the store runs.
            std::ofstream(elsewhere) << precious;
        }
        const fs::path file = folder.Path() / "Quendor" / "Morvenal.conf";
        fs::create_directories(file.parent_path());
        c.plant(file);
        // A failed ASSERT inside a plant leaves just the lambda, so the test has to stop itself
        // here rather than go on with nothing planted.
        if (HasFatalFailure())
            return;
        // Collects names, not contents, and lists a linked folder without going into it. Since
        // "other" lies in the same test folder, a file made through the link is still found there.
        const auto around = [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::recursive_directory_iterator(folder.Path()))
                names.insert(entry.path().string());
            return names;
        };
        const std::set<std::string> before = around();
        {
            const auto store = StoreAt(file);
            const auto loaded = store->Load(std::chrono::seconds(10));
            ASSERT_TRUE(loaded) << "the store never answered";
            EXPECT_TRUE(loaded->values.isEmpty());
            // The problem may go on after the reason, with details that differ, so just its
            // beginning is compared.
            EXPECT_EQ(loaded->problem.left(static_cast<int>(std::strlen(c.why))).toStdString(), c.why);
            // Capturing starts after the load, whose problem was returned rather than looked for
            // on the terminal. The two saves and the forgetting that follow must share a single
            // line, so the store has to remember that it has already spoken.
            testing::internal::CaptureStderr();
            store->Save({{"port", "COM3"}});
            ASSERT_TRUE(store->WaitForWrites(std::chrono::seconds(10)));
            store->Save({{"port", "COM5"}});
            // Forgetting must refuse as saving does: removing the entry would show in the list of
            // names compared below.
            store->Forget();
            ASSERT_TRUE(store->WaitForWrites(std::chrono::seconds(10)));
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find(c.why), std::string::npos) << said;
        }
        EXPECT_EQ(ReadFile(elsewhere.string()), precious);
        EXPECT_EQ(around(), before) << "something was made or removed beside it";
        // The next case needs the path free. For a link remove_all takes the link and not what it
        // leads to, and a path that does not exist is no error, so the same three lines serve
        // every case.
        fs::remove_all(folder.Path() / "Quendor");
        fs::remove_all(folder.Path() / "other");
        fs::remove_all(folder.Path() / "new");
    }
}

// ---- the program -----------------------------------------------------------

// The program over two test ports with its settings in a folder of the
// test's own; a second start reads what the first kept.
class Remembering : public FormOnTwoPorts {
protected:
    app::Monitor& StartWith(app::Monitor::Options options = {})
    {
        // A test may bring its own store; otherwise a new one on the same file is made for each
        // start, so that one start learns of another through the file.
        if (!options.settings)
            options.settings = StoreAt(File());
        // The options are moved into the monitor. The reference returned stays good until Stop()
        // or the next StartWith().
        monitor_.emplace(boxes, link::PortNameMap(ports.dev.Str()), link::SystemView(), std::move(options));
        return *monitor_;
    }
    void Stop()
    {
        // Destroying the monitor is what ends the program here. The tests look at the file after
        // this, not before, and the capture writers are waited for so that none runs on into the
        // next start.
        monitor_.reset();
        ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    }
    fs::path File() const { return folder.Path() / "Quendor" / "Morvenal.conf"; }
    // The log menu's switch.
    void Switch(TForm1& form, bool on)
    {
        // A fresh menu is made each time, so its tick shows the state of the moment.
        const auto menu = form.txt1->MakeContextMenu();
        QAction* remember = MenuEntry(*menu, "Запоминать настройки");
        ASSERT_NE(remember, nullptr);
        ASSERT_TRUE(remember->isEnabled());
        // Triggering flips the switch, so it must stand the other way first; without this check a
        // wrong starting state would end up reversed and unnoticed. A failed ASSERT leaves this
        // helper but not the test that called it.
        ASSERT_NE(remember->isChecked(), on);
        remember->trigger();
    }
    TempFolder folder;
    // Declared after the folder and so destroyed before it: a monitor left over at the end of a
    // test still has its settings' folder.
    std::optional<app::Monitor> monitor_;
};

TEST_F(Remembering, NothingIsWrittenUntilAskedAndAllOfItComesBackWhenAsked)
{
    {
        // Changes are made on purpose here, a window opened and a port chosen, so that the missing
        // folder below shows more than an idle run would.
        app::Monitor& program = StartWith();
        program.ShowLog();
        // Setting the text alone is not taken as a choice, so lcomChange() is called after it
        // wherever these tests choose a port.
        program.Form().lcom->setEditText("COM7");
        program.Form().lcomChange();
        Stop();
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "Quendor")) << "by default nothing is kept";

    QRect journalPlace;
    {
        app::Monitor& program = StartWith();
        TForm1& form = program.Form();
        EXPECT_EQ(form.lcom->currentText(), "COM3") << "the first port, as without settings";
        Switch(form, true);
        form.lcom->setEditText("COM7");
        form.lcomChange();
        program.ShowLog();
        program.LogTool()->ShowTimesAction()->setChecked(true);
        program.LogTool()->resize(640, 420);
        program.LogTool()->move(40, 60);
        // Read back from the window instead of repeating the numbers, so the later comparison is
        // with the place it really took.
        journalPlace = QRect(program.LogTool()->pos(), program.LogTool()->size());
        program.ShowAzimuth();
        program.AzimuthTool()->findChild<QSpinBox*>("stepTolerance")->setValue(777);
        program.AzimuthTool()->SetSpanIndex(1);
        // Hidden before the close, while the journal stays open: the two must come back
        // differently, one visible and one not, with the hidden one's span and tolerance kept all
        // the same.
        program.AzimuthTool()->hide();
        MenuEntry(*form.txt1->MakeContextMenu(), "Переподключаться")->trigger();
        form.move(123, 145);
        // Closed as the user closes it, from the running event loop, which
        // the close ends: the windows still open are open at the end.  (A
        // close with no loop running would leave its end asked for, and
        // every later loop of this process would return at once.)
        form.show();
        // Queued first and run once exec() below has started the loop.
        QTimer::singleShot(0, &form, [&] { form.close(); });
        // A way out should the close not end the loop: after five seconds exec() returns 99 and
        // the check fails, instead of the test hanging. With the form as context, the timer dies
        // with it.
        QTimer::singleShot(5000, &form, [] { QCoreApplication::exit(99); });
        EXPECT_EQ(QApplication::exec(), 0);
        Stop();
    }
    ASSERT_TRUE(fs::exists(File()));

    {
        app::Monitor& program = StartWith();
        TForm1& form = program.Form();
        EXPECT_TRUE(program.Remembering());
        EXPECT_EQ(form.lcom->currentText(), "COM7") << "the port last chosen";
        EXPECT_EQ(form.pos(), QPoint(123, 145)) << "the main window where it was";
        EXPECT_TRUE(form.PortConnected());
        ASSERT_NE(program.LogTool(), nullptr);
        EXPECT_TRUE(program.LogTool()->isVisible());
        EXPECT_EQ(QRect(program.LogTool()->pos(), program.LogTool()->size()), journalPlace);
        EXPECT_TRUE(program.LogTool()->ShowTimesAction()->isChecked());
        ASSERT_NE(program.AzimuthTool(), nullptr);
        EXPECT_FALSE(program.AzimuthTool()->isVisible()) << "closed at the end, closed at the start";
        EXPECT_EQ(program.AzimuthTool()->SpanIndex(), 1);
        // Looked up in the reception and not in the spin box, which shows that the kept number
        // reached the place where it is used.
        EXPECT_EQ(program.Reception().Health().GetLimits().stepTolerance, 777);
        {
            const auto menu = form.txt1->MakeContextMenu();
            EXPECT_FALSE(MenuEntry(*menu, "Переподключаться")->isChecked());
            EXPECT_TRUE(MenuEntry(*menu, "Запоминать настройки")->isChecked());
        }

        // Turned off, what was kept goes, and the next start has defaults.
        Switch(form, false);
        Stop();
    }
    EXPECT_FALSE(fs::exists(File()));
    app::Monitor& program = StartWith();
    EXPECT_EQ(program.Form().lcom->currentText(), "COM3");
    EXPECT_EQ(program.LogTool(), nullptr);
    // One start-up box for each of the four starts, and no box about the settings in between.
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"startup", "startup", "startup", "startup"}));
}

// A port asked for at the start is opened when the scan lists it; else the
// first is, as always.  Nothing is written for it.
TEST_F(Remembering, APortNamedAtTheStartIsOpenedWhenListed)
{
    // COM9 is not among the test's ports and the empty name asks for nothing; both end at COM3,
    // the first one listed.
    const struct {
        const char* asked;
        const char* opened;
    } cases[] = {{"COM7", "COM7"}, {"COM9", "COM3"}, {"", "COM3"}};
    for (const auto& c : cases) {
        app::Monitor::Options options;
        options.port = c.asked;
        app::Monitor& program = StartWith(std::move(options));
        EXPECT_EQ(program.Form().lcom->currentText().toStdString(), c.opened) << "asked for " << c.asked;
        EXPECT_TRUE(program.Form().PortConnected());
        Stop();
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "Quendor"));
}

// With remembering on, a port named at the start is the start's, as a
// shortcut's: what is kept of the port stays as it was, whatever else is
// kept meanwhile, until the user chooses a port himself.
TEST_F(Remembering, APortNamedAtTheStartIsNotRemembered)
{
    {
        app::Monitor& program = StartWith();
        Switch(program.Form(), true);
        // COM3 is chosen by hand to have a known port in the file, different from the COM7 named
        // at the later starts.
        program.Form().lcom->setEditText("COM3");
        program.Form().lcomChange();
        Stop();
    }
    // The order counts: the round without a choice must still find COM3 kept, and the second round
    // replaces it with COM7 for good.
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "then chosen by hand" : "only named");
        {
            app::Monitor::Options options;
            options.port = "COM7";
            app::Monitor& program = StartWith(std::move(options));
            EXPECT_EQ(program.Form().lcom->currentText(), "COM7");
            // Something else to keep, so that a save is made.
            program.ShowAzimuth();
            // 300 in the first round and 301 in the second, so the value changes each time and
            // there is something new to save.
            program.AzimuthTool()->findChild<QSpinBox*>("stepTolerance")->setValue(300 + choose);
            if (choose) {
                // COM7 is already shown, yet choosing it again by hand has to make it the
                // remembered port: it is the act that counts, not a change of text.
                program.Form().lcom->setEditText("COM7");
                program.Form().lcomChange();
            }
            Stop();
        }
        // Started without a named port, so what the list shows comes from the file.
        app::Monitor& program = StartWith();
        EXPECT_EQ(program.Reception().Health().GetLimits().stepTolerance, 300 + choose) << "the rest is kept";
        EXPECT_EQ(program.Form().lcom->currentText(), choose ? "COM7" : "COM3");
        Stop();
    }

    // A served port a shortcut names is not listed among those used before.
    LoopbackListener listener;
    ASSERT_TRUE(listener.Listening());
    const std::string served = listener.Name("tcp");
    {
        app::Monitor::Options options;
        options.port = served;
        app::Monitor& program = StartWith(std::move(options));
        // The connection to a served port is made over the network and may not be ready when the
        // start returns, so the event loop is run for up to ten seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.Form().PortConnected(); }, 10000));
        program.ShowAzimuth();
        // Differs from the 301 kept last, so a save takes place in which the served name could
        // have slipped in.
        program.AzimuthTool()->findChild<QSpinBox*>("stepTolerance")->setValue(400);
        Stop();
    }
    app::Monitor& program = StartWith();
    EXPECT_EQ(program.Reception().Health().GetLimits().stepTolerance, 400);
    EXPECT_EQ(program.Form().lcom->findText(QString::fromStdString(served)), -1);
    Stop();
}

// Whatever is wrong with the kept settings, the program starts with the
// defaults for what it cannot use, says so once on the terminal, and never
// in a box; a store that cannot be written leaves it working.
TEST_F(Remembering, BadSettingsGiveTheDefaults)
{
    // Replaces whatever the case before left in the file, and makes the folder if need be.
    const auto write = [&](const std::string& text) {
        fs::create_directories(File().parent_path());
        std::ofstream(File(), std::ios::binary) << text;
    };
    const struct {
        const char* what;
        // A std::string with its length given, because the garbage begins with a zero byte and
        // would be empty as a C string.
        std::string contents;
        // What the start should make of the file. With wrong types remembering stays on, since
        // "remember" itself is readable and just its neighbours fall back; with it off, the good
        // COM7 beside it is not used.
        bool remembering;
        const char* port;
    } cases[] = {
        {"garbage", std::string("\x00\xff\xfe[[[\n=\n\x01garbage", 18), false, "COM3"},
        {"wrong types", "[General]\nremember=true\nport=@Rect(1 2 3 4)\nazimuth\\stepTolerance=lots\n", true, "COM3"},
        {"a place at -10000 and a huge size",
         "[General]\nremember=true\nport=COM7\n[journal]\ngeometry=@Rect(-10000 -10000 100000 100000)\nopen=true\n",
         true, "COM7"},
        {"remembering off", "[General]\nremember=false\nport=COM7\n", false, "COM3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.contents);
        // Captured around the start alone, as that is when the kept settings are read and
        // complained of.
        testing::internal::CaptureStderr();
        app::Monitor& program = StartWith();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(program.Remembering(), c.remembering);
        EXPECT_EQ(program.Form().lcom->currentText().toStdString(), c.port);
        // A case that keeps nothing of the journal may have no such window, and then there is no
        // place to check.
        if (const ui::LogWindow* journal = program.LogTool()) {
            // The size of 100000 is first cut down on reading and then to the screen, and the
            // place at -10000 is moved, so the centre must lie on the screen and neither side may
            // exceed it.
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(screen.contains(journal->geometry().center()) && journal->width() <= screen.width()
                        && journal->height() <= screen.height())
                << "brought onto the screen: " << journal->geometry().x() << "," << journal->geometry().y() << " "
                << journal->geometry().width() << "x" << journal->geometry().height() << " on " << screen.width() << "x"
                << screen.height();
        }
        // The program's own lines; the offscreen platform says things too.
        int lines = 0;
        for (std::size_t at = said.find("Morvenal:"); at != std::string::npos; at = said.find("Morvenal:", at + 1))
            ++lines;
        // At most one and not exactly one, because the case with remembering off has nothing wrong
        // in it and the others may say it all in one line.
        EXPECT_LE(lines, 1) << said;
        Stop();
    }
    EXPECT_EQ(std::count(boxes.shown.begin(), boxes.shown.end(), "startup"), 4);
    EXPECT_EQ(boxes.shown.size(), 4u) << "no box but the start-up one";

    // A store whose folder cannot be made: a file stands where it would be.
    fs::remove_all(File().parent_path());
    // A plain file under the folder's name, so the folder can neither be made nor used.
    std::ofstream(File().parent_path()) << "in the way";
    testing::internal::CaptureStderr();
    {
        app::Monitor& program = StartWith();
        Switch(program.Form(), true);
        program.Form().lcom->setEditText("COM7");
        program.Form().lcomChange();
        // The refused save must not get in the way of the port: it opens as usual.
        EXPECT_TRUE(program.Form().PortConnected());
        Stop();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // The message has to name the file concerned as well as the reason.
    EXPECT_NE(said.find("are not kept in " + File().string() + ": its folder is not a plain folder"), std::string::npos)
        << said;
    // The four starts above and this one; the failure to save brought no box of its own.
    EXPECT_EQ(boxes.shown.size(), 5u);
}

// Qt's file dialog keeps its state in settings of its own in the user's
// home; with the program's rule in place none of it is written.
TEST(QtsOwnState, TheFileDialogWritesNothingIntoTheHome)
{
    // Put in place before the dialog exists, as Qt reads and writes its state during the dialog's
    // life.
    app::SettingsFile::KeepQtsOwnStateUnwritten();
    const fs::path config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    const fs::path qtFile = config / "QtProject.conf";
    // The file may be there from earlier use, so the test compares before and after instead of
    // demanding that it be missing. The time is taken just when there is a file to ask.
    const bool there = fs::exists(qtFile);
    const auto stamp = there ? fs::last_write_time(qtFile) : fs::file_time_type();
    {
        QFileDialog dialog(nullptr, QStringLiteral("Сохранить в файл"), QDir::tempPath());
        // A native dialog would leave the work to the platform; Qt's own is the one that keeps
        // this state.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // exec() blocks, so the dialog is closed from a timer that fires once its loop runs. The
        // scope then destroys it, since Qt may save its state as late as that.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
        dialog.exec();
    }
    // The same scope and name as Qt uses for its own state, written and synced directly, so the
    // rule is tested even if the dialog had nothing to save.
    QSettings qts(QSettings::UserScope, QStringLiteral("QtProject"));
    qts.setValue(QStringLiteral("probe"), 1);
    qts.sync();
    EXPECT_EQ(fs::exists(qtFile), there);
    if (there) {
        // An unchanged time rules out a rewrite that the check for existence would miss.
        EXPECT_EQ(fs::last_write_time(qtFile), stamp);
    }
    // Shows where such settings go now: to a path outside the user's settings folder.
    EXPECT_FALSE(QString(qts.fileName()).startsWith(QString::fromStdString(config.string())))
        << qts.fileName().toStdString();
}

}  // namespace
