#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/Monitor.h"
#include "session.h"
#include "ui/common/MessageBoxes.h"
#include "manifest.h"
#include "Version.h"

int main(int argc, char* argv[])
{
    morvenal::session::Begin();
    try {
        WriteManifest(morvenal::kProgramName, morvenal::kMaker);
    } catch (const EManifestWrite& error) {
        return morvenal::session::ReportStartFailure(argc, argv, error.what());
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(morvenal::kMaker));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(morvenal::kVersion));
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
        morvenal::app::Monitor monitor(boxes);
        monitor.Form().show();
        morvenal::session::WindowUp();
        code = app.exec();
    }
    morvenal::session::Ended();
    return code;
}
