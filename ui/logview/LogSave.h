#pragma once

#include <QObject>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <string>

#include "ui/logview/LineSource.h"

class QFileDialog;
class QProgressDialog;
class QTimer;
class QWidget;

namespace morvenal::ui {

// Writes a snapshot of the log to a file, exactly as shown, one line per
// chunk and a line feed after each (an empty log is an empty file).  Only a
// plain file of that name is replaced (base::MayReplace); anything else
// there is refused.  It writes a slice at a time from the event loop, so
// chunks keep arriving and showing meanwhile.  The text goes
// to a temporary file beside the chosen one, which takes its name only once
// all of it is written: a cancelled or failed save leaves nothing under the
// chosen name, and an earlier file there stays whole.  A save that takes
// longer than half a second shows its progress, with a cancel button.
// Given a first line, the file begins with it.
class LogSave : public QObject {
    Q_OBJECT

public:
    LogSave(std::shared_ptr<const LineSource> snapshot, const QString& path, QWidget* progressParent,
            std::string firstLine = {});
    ~LogSave() override;

    // Starts writing; Finished follows, from the event loop.
    void Start();

signals:
    // error is empty on success and on a cancel.
    void Finished(bool saved, const QString& error);

private:
    void WriteSlice();
    void Finish(bool saved, const QString& error);

    const bool empty_;
    std::string firstLine_;
    TextReader reader_;
    QSaveFile file_;
    QString path_;
    QWidget* progressParent_;
    QTimer* slice_;
    QProgressDialog* progress_ = nullptr;
    bool done_ = false;
};

// The dialog that asks where to save.  It tells file types and icons from
// names alone: Qt's own dialog would read each listed file to guess its type,
// and in /proc, /dev or a folder of FIFOs such a read never returns, with the
// window thread inside it.
//
// Qt's dialog keeps its last folder and history as it goes, in the
// registry on Windows, whatever the program keeps (on Linux the state's
// place is taken away at the start); what it made there is taken away once
// it is gone, so a save keeps nothing the user did not ask for.
struct ForgetsDialogState {
    void operator()(QFileDialog* dialog) const;
    bool keptBefore = true;
};
using SaveDialog = std::unique_ptr<QFileDialog, ForgetsDialogState>;
SaveDialog MakeSaveDialog(QWidget* parent, const QString& suggested,
                          const QString& title = QStringLiteral("Сохранить в файл"));
// Asks with that dialog; the chosen path, or nothing when the user cancels.
QString AskWhereToWrite(QWidget* parent, const QString& suggested, const QString& title);

}  // namespace morvenal::ui
