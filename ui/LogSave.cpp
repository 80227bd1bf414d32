/*
 * Saves a snapshot of the log in short slices on the event loop, so the window stays responsive
 * without a thread. Start opens the file and starts a timer, WriteSlice writes until its time is
 * up, and every outcome goes through Finish, which emits Finished. The flag done_ means that the
 * file is settled, committed or dropped, and must not be cancelled again.
 */
#include "LogSave.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

#include <new>

namespace morvenal::ui {

namespace {

// A slice of writing is kept short enough that the window stays lively.
constexpr qint64 kSliceMs = 15;
constexpr std::size_t kSliceBytes = std::size_t{1} << 20;

QString Failure(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось сохранить журнал в файл \"%1\": %2").arg(path, reason);
}

}  // namespace

LogSave::LogSave(std::shared_ptr<const LineSource> snapshot, const QString& path, QWidget* progressParent)
    : reader_(std::move(snapshot), TextPos{}, TextPos{UINT64_MAX, UINT64_MAX}),
      file_(path),
      path_(path),
      progressParent_(progressParent),
      slice_(new QTimer(this))
{
    // With an interval of 0 the timer fires each time the event loop has dealt with its waiting
    // events.
    slice_->setInterval(0);
    connect(slice_, &QTimer::timeout, this, &LogSave::WriteSlice);
}

LogSave::~LogSave()
{
    // Destroyed halfway, the save leaves no partial file in place of the target.
    if (!done_)
        file_.cancelWriting();
}

QString LogSave::SuggestedPath()
{
    // The quoted parts are literal; unquoted, letters such as M would be read as date fields.
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("'Morvenal-'yyyyMMdd-HHmmss'.txt'"));
    return QDir::home().filePath(name);
}

void LogSave::Start()
{
    if (!file_.open(QIODevice::WriteOnly)) {
        const QString reason = file_.errorString();
        // Reported from the event loop, so Finished is never emitted while the caller is still
        // inside Start.
        QTimer::singleShot(0, this, [this, reason] { Finish(false, Failure(path_, reason)); });
        return;
    }
    progress_ = new QProgressDialog(QStringLiteral("Сохранение журнала..."), QStringLiteral("Отмена"), 0, 1000,
                                    progressParent_);
    progress_->setWindowTitle(QStringLiteral("Сохранить в файл"));
    // For a modal dialog setValue processes events, which could enter WriteSlice a second time.
    progress_->setWindowModality(Qt::NonModal);
    progress_->setMinimumDuration(500);
    // Otherwise the dialog would reset and hide itself on reaching 1000; closing it is left to
    // Finish.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setValue(0);
    // An empty error with saved = false means that the user cancelled.
    connect(progress_, &QProgressDialog::canceled, this, [this] { Finish(false, QString()); });
    slice_->start();
}

bool LogSave::Running() const
{
    return !done_;
}

void LogSave::WriteSlice()
{
    QElapsedTimer clock;
    clock.start();
    std::string text;
    try {
        // The time is checked between pieces, so a call can overrun by one piece of kSliceBytes.
        while (clock.elapsed() < kSliceMs) {
            text.clear();
            const bool last = [&] {
                reader_.Next(text, kSliceBytes);
                return reader_.AtEnd();
            }();
            // Every line ends in a line feed, the last one too.
            if (last)
                text += '\n';
            if (file_.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
                Finish(false, Failure(path_, file_.errorString()));
                return;
            }
            if (last) {
                if (!file_.commit()) {
                    done_ = true;  // commit has dropped the temporary file
                    Finish(false, Failure(path_, file_.errorString()));
                    return;
                }
                // Set before Finish, which would otherwise cancel a file already committed.
                done_ = true;
                Finish(true, QString());
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        Finish(false, Failure(path_, QStringLiteral("не хватает памяти")));
        return;
    }
    // In thousandths: 250 of 1000 done gives 250. The size check avoids dividing by zero.
    if (progress_ && reader_.Size() > 0)
        progress_->setValue(static_cast<int>(1000.0 * static_cast<double>(reader_.Done())
                                             / static_cast<double>(reader_.Size())));
}

void LogSave::Finish(bool saved, const QString& error)
{
    slice_->stop();
    if (!done_) {
        file_.cancelWriting();
        done_ = true;
    }
    if (progress_) {
        progress_->hide();
        // Deleted later, because Finish may be running inside this dialog's own canceled signal.
        progress_->deleteLater();
        progress_ = nullptr;
    }
    emit Finished(saved, error);
}

}  // namespace morvenal::ui
