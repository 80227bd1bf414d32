/*
 * Keeps the last folder for each purpose, so a save dialog can open where the previous file went,
 * and reports a change through one callback.
 */
#include "ui/logview/SaveFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace morvenal::ui {

QString SaveFolders::SuggestedPath(Purpose purpose) const
{
    const QString name = QStringLiteral("Morvenal-")
        + (purpose == Purpose::Capture ? QStringLiteral("capture-") : QString())
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss'.txt'"));
    const QString last = Last(purpose);
    const QDir folder = !last.isEmpty() && QFileInfo(last).isDir() ? QDir(last) : QDir::home();
    return folder.filePath(name);
}

void SaveFolders::NoteChosen(Purpose purpose, const QString& path)
{
    if (!path.isEmpty())
        SetLast(purpose, QFileInfo(path).absolutePath());
}

void SaveFolders::SetLast(Purpose purpose, const QString& folder)
{
    if (folders_[Index(purpose)] == folder)
        return;
    // Stored before the callback runs, so a listener that calls Last() reads the new folder, not
    // the old one.
    folders_[Index(purpose)] = folder;
    if (changed_)
        changed_();
}

}  // namespace morvenal::ui
