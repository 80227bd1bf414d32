#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include "app/Monitor.h"
#include "app/SettingsFile.h"
#include "base/Diagnostic.h"
#include "base/FarWriter.h"
#include "base/Writers.h"
#include "session.h"
#include "ui/common/MessageBoxes.h"
#include "manifest.h"
#include "Version.h"

int main(int argc, char* argv[])
{
    // Before anything else, while this is the only thread: a disk that
    // stalls is written to by another process, and never holds this one.
    morvenal::base::StartWritingProcess();
    morvenal::session::Begin();
    try {
        WriteManifest(morvenal::kProgramName, morvenal::kMaker);
    } catch (const EManifestWrite& error) {
        return morvenal::session::ReportStartFailure(argc, argv, error.what());
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(morvenal::kMaker));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(morvenal::kVersion));
    // Nothing of Qt's own is written into the user's home: the program
    // keeps what it keeps only when asked, in a place of its own.
    morvenal::app::SettingsFile::KeepQtsOwnStateUnwritten();
    // "--port NAME": a shortcut's way to the port it is for.
    QCommandLineParser arguments;
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Open NAME at the start."),
                                        QStringLiteral("NAME"));
    arguments.addOption(portOption);
    if (!arguments.parse(QCoreApplication::arguments())) {
        morvenal::base::Diagnostic(arguments.errorText().toStdString());
        std::fputs("usage: Morvenal [--port NAME]\n", stderr);
        // A mistyped shortcut has nobody reading its stderr.
        if (!morvenal::session::ErrorLinesSeen()) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvenal"),
                            arguments.errorText() + QStringLiteral("\n\nusage: Morvenal [--port NAME]"),
                            QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return 2;
    }
    morvenal::app::Monitor::Options options;
    options.port = arguments.value(portOption).toStdString();
    options.settings = std::make_shared<morvenal::app::SettingsFile>();
    // The log's share of memory, for a machine that must keep it smaller
    // (or, at 0, unbounded): MORVENAL_LOG_BUDGET_MB.
    bool budgetGiven = false;
    const qulonglong budgetMb = qEnvironmentVariable("MORVENAL_LOG_BUDGET_MB").toULongLong(&budgetGiven);
    if (budgetGiven && budgetMb < (qulonglong{1} << 40))
        options.logBudget = static_cast<std::uint64_t>(budgetMb) << 20;
    // A tool window does not count as a last window, so closing a message
    // box would end the program; the window ends it itself when closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop's icon theme has the program's icon once it is installed;
    // the copy inside the program serves everywhere else.
    QIcon icon;
    for (const QString& size : QDir(QStringLiteral(":/icon")).entryList(QDir::Dirs))
        icon.addFile(QStringLiteral(":/icon/%1/apps/example.quendor.Morvenal.png").arg(size));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("example.quendor.Morvenal"), icon));
    // The window speaks Russian, and so do Qt's own buttons and the file
    // dialog, where the system has Qt's translations.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    morvenal::session::QuitOnSystemRequests();

    int code = 0;
    {
        morvenal::ui::ModalMessageBoxes boxes;
        morvenal::app::Monitor monitor(boxes, morvenal::link::PortNameMap(), morvenal::link::SystemView(),
                                       std::move(options));
        monitor.Form().show();
        morvenal::session::WindowUp();
        code = app.exec();
    }
    morvenal::session::Ended();
    // A writer still held by a stalled disk (the end said so) must not find
    // the statics it uses destroyed under it.
    if (!morvenal::base::WaitForWriters(std::chrono::milliseconds(0)))
        morvenal::base::EndWithoutWaitingFor(code);
    return code;
}
