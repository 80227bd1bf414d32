// morvenal-check.exe under Wine: a COM port the simulator plays the device
// on (a null-modem pair of pseudo-terminals, COM5 hearing COM6), judged as
// the simulator's log says, and captures in a folder whose name is not in
// the ANSI code page, as a user's home folder may be.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <string>

#include "../SimLog.h"
#include "RunUntil.h"

namespace {

struct Ran {
    int exitCode = -1;
    std::string out, err;
};

Ran Check(const QStringList& args)
{
    QProcess check;
    check.start(QString::fromWCharArray(MORVENAL_CHECK), args);
    Ran ran;
    if (!check.waitForStarted() || !check.waitForFinished(60000))
        return ran;
    ran.exitCode = check.exitCode();
    // A pipe from a Windows program has CRLF line ends.
    ran.out = check.readAllStandardOutput().replace("\r\n", "\n").toStdString();
    ran.err = check.readAllStandardError().replace("\r\n", "\n").toStdString();
    return ran;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The check listens before the simulator sends, so that every write is one
// it hears; it ends by itself after 30 codegrams, and its figures are those
// of the simulator's first writes.
TEST(CheckOnWine, JudgesAComPortAsTheSimulatorsLogSays)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString json = folder.filePath("verdict.json");
    const QString simLog = folder.filePath("sim.log");
    QProcess check;
    check.start(QString::fromWCharArray(MORVENAL_CHECK),
                {"--port", "COM5", "--codegrams", "30", "--json", QDir::toNativeSeparators(json)});
    ASSERT_TRUE(check.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(RunUntil([&] {
        said += check.readAllStandardError();
        return said.contains("listening to COM5") || check.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.contains("listening to COM5")) << said.toStdString();

    // Ten a second: far enough apart that each write is a delivery of its
    // own under Wine's polling too.
    QProcess sim;
    sim.start(QString::fromWCharArray(MORVENAL_SIM),
              {"--port", "COM6", "--rate", "10", "--seed", "7", "--bad-tags", "0.2", "--seconds", "8", "--quiet",
               "--log", QDir::toNativeSeparators(simLog)});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(check.waitForFinished(30000)) << "it never ended";
    ASSERT_TRUE(sim.waitForFinished(30000));
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
    const std::string out = check.readAllStandardOutput().toStdString();
    EXPECT_EQ(check.exitCode(), 1) << out << said.toStdString() << check.readAllStandardError().toStdString();

    const QJsonObject verdict = QJsonDocument::fromJson(ReadAll(json)).object();
    const auto chunks = static_cast<std::size_t>(verdict["chunks"].toInteger());
    const std::vector<SimWrite> writes = ReadSimLog(QDir::toNativeSeparators(simLog).toStdString());
    ASSERT_GE(writes.size(), chunks);
    ASSERT_GE(chunks, 30u);
    std::map<std::string, qint64> expected;
    qint64 codegrams = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        EXPECT_EQ(writes[i].Bytes().size(), 3u) << "write " << i;
        const std::size_t tag = writes[i].what.find("bad-tag@");
        if (tag != std::string::npos)
            ++expected["tag" + std::string(1, static_cast<char>(writes[i].what[tag + 8] + 1))];
        else
            ++codegrams;
    }
    EXPECT_EQ(codegrams, 30);
    EXPECT_EQ(verdict["codegrams"].toInteger(), codegrams);
    EXPECT_EQ(verdict["mergedDeliveries"].toInteger(), 0);
    std::map<std::string, qint64> counted;
    for (const QJsonValue rule : verdict["rules"].toArray())
        counted[rule["key"].toString().toStdString()] = rule["count"].toInteger();
    for (const char* key : {"tag1", "tag2", "tag3"})
        EXPECT_EQ(counted[key], expected[key]) << key;
    for (const char* key : {"short", "long", "loss"})
        EXPECT_EQ(counted[key], 0) << key;
    EXPECT_GT(expected["tag1"] + expected["tag2"] + expected["tag3"], 0) << "the seed puts wrong tags in";
}

// The simulator reads a replay and writes its log under names of any
// script, as the check reads its captures: not through the ANSI code page,
// where "Иван" and even "Müller" may not be.
TEST(CheckOnWine, TheSimulatorReadsAndWritesFilesOfAnyName)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("Иван Müller"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString replay = QDir::toNativeSeparators(folder + QStringLiteral("/запись Müller.txt"));
    const QString simLog = QDir::toNativeSeparators(folder + QStringLiteral("/журнал.log"));
    {
        QFile out(replay);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("04 05 06 \r\n08 05 06 \r\n0C 05 06 \r\n");
    }
    QProcess check;
    check.start(QString::fromWCharArray(MORVENAL_CHECK), {"--port", "COM5", "--codegrams", "3", "--for", "30s"});
    ASSERT_TRUE(check.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(RunUntil([&] {
        said += check.readAllStandardError();
        return said.contains("listening to COM5") || check.state() == QProcess::NotRunning;
    }));
    QProcess sim;
    sim.start(QString::fromWCharArray(MORVENAL_SIM),
              {"--port", "COM6", "--replay", replay, "--rate", "10", "--quiet", "--log", simLog});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(sim.waitForFinished(30000));
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
    ASSERT_TRUE(check.waitForFinished(30000));
    const std::string out = check.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("codegrams 3,"), std::string::npos) << out;
    QFile log(simLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "no log under its name";
    EXPECT_EQ(log.readAll().count('\n'), 3);
}

TEST(CheckOnWine, APortThatIsNotThereEndsWithThree)
{
    const Ran ran = Check({"--port", "COM15", "--for", "1s"});
    EXPECT_EQ(ran.exitCode, 3);
    EXPECT_NE(ran.err.find("cannot open COM15"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
}

// Files as a Windows user has them: under a folder named in Cyrillic, with
// CRLF line ends (Notepad keeps them), the reports written beside them.
// What goes to a pipe is UTF-8, as a CI job's log keeps it.
TEST(CheckOnWine, JudgesCapturesInAFolderOfAnyName)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("Иван Петров"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string header = "# Morvenal capture, begun 2026-12-15T18:44:20.123+03:00, port COM5, connected";
    const auto file = [&](const QString& name, const std::string& text) {
        const QString path = QDir::toNativeSeparators(folder + "/" + name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(text));
        return path;
    };
    const QString clean = file(QStringLiteral("запись.txt"), header + "\r\n0.0\t00 01 02 \r\n20.0\t04 01 02 \r\n");
    const QString faulty = file(QStringLiteral("ночь.txt"), header + "\n0.0\t00 01 02 \n20.0\t04 01 \n");
    const QString other = file(QStringLiteral("другое.txt"), "hello\x1b[2J\n");
    const QString json = QDir::toNativeSeparators(folder + QStringLiteral("/вердикт.json"));
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        std::string said;  // on stdout for a verdict, on stderr otherwise
    } cases[] = {
        {"a clean capture with CRLF line ends", {"--replay", clean, "--json", json}, 0, "PASS"},
        {"a short chunk", {"--replay", faulty}, 1, "короче 3 байт (short): 1\n        at 0.020 s, line 3: 04 01"},
        {"not a capture",
         {"--replay", other},
         2,
         ":1: not a Morvenal capture or a log saved with times: \"hello\\x1b[2J\""},
        {"no such file", {"--replay", QDir::toNativeSeparators(folder + QStringLiteral("/нет.txt"))}, 2, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = Check(c.args);
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.out << ran.err;
        const std::string& where = c.exitCode >= 2 ? ran.err : ran.out;
        EXPECT_NE(where.find(c.said), std::string::npos) << "stdout: " << ran.out << "\nstderr: " << ran.err;
    }
    const QJsonObject verdict = QJsonDocument::fromJson(ReadAll(json)).object();
    EXPECT_EQ(verdict["pass"].toBool(), true) << "the report beside the capture";
    EXPECT_EQ(verdict["chunks"].toInteger(), 2);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
