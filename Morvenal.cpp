#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "MessageBoxes.h"
#include "Unit1.h"
#include "manifest.h"

namespace {

// Nothing of the program is up yet: say why on the terminal and in a box,
// and end without a window.
int ReportStartFailure(int argc, char* argv[], const char* message)
{
    std::fprintf(stderr, "Morvenal: %s\n", message);
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromUtf8(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        WriteManifest("Morvenal", "Quendor");
    } catch (const EManifestWrite& error) {
        return ReportStartFailure(argc, argv, error.what());
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quendor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    // A tool window does not count as a last window, so closing a message
    // box would end the program; the window ends it itself when closed.
    QApplication::setQuitOnLastWindowClosed(false);

    ui::ModalMessageBoxes boxes;
    TForm1 Form1(boxes);
    Form1.show();
    return app.exec();
}
