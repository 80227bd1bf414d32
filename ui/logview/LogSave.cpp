#include "ui/logview/LogSave.h"

#include "base/PlainFile.h"
#include "base/SystemReason.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>

#include <utility>

#include <cerrno>
#include <filesystem>

#ifdef _WIN32
#include "base/Registry_win.h"
#endif
#include <cstring>
#include <new>

namespace morvenal::ui {

namespace {

// A slice of writing is kept short enough that the window stays lively.
constexpr qint64 kSliceMs = 15;
// The clock is looked at only between pieces of about this size, so one piece is the least a tick
// writes.
constexpr std::size_t kSliceBytes = std::size_t{1} << 20;

QString Failure(const QString& path, const QString& reason)
{
    return QStringLiteral("Не удалось сохранить журнал в файл \"%1\": %2").arg(path, reason);
}

// Qt words a failed write or commit as "Unknown error" at times (a full
// disk among them); the system's own reason is still in errno then.
QString SystemReason(const QFileDevice& file)
{
    // Taken before any other call can change it. The caller zeroes errno just before the file
    // operation, or an older error would be reported here.
    const int err = errno;
    if (err != 0)
        return QString::fromStdString(base::ErrnoReason(err));
    return file.errorString();
}

class NamesOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override { return QFileIconProvider::icon(info.isDir() ? Folder : File); }
    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QStringLiteral("Папка");
        const QString suffix = info.suffix();
        // Only the last suffix counts: "a.tar.gz" is shown as "Файл GZ".
        return suffix.isEmpty() ? QStringLiteral("Файл") : QStringLiteral("Файл %1").arg(suffix.toUpper());
    }
};

}  // namespace

#ifdef _WIN32
namespace {

// Where Qt's dialog keeps its state, and the keys above it that it makes.
constexpr const wchar_t* kDialogKeys[] = {L"Software\\QtProject\\OrganizationDefaults\\FileDialog",
                                          L"Software\\QtProject\\OrganizationDefaults", L"Software\\QtProject"};

}  // namespace
#endif

void ForgetsDialogState::operator()(QFileDialog* dialog) const
{
    // The dialog writes its state as it goes, its destructor last.
    delete dialog;
#ifdef _WIN32
    if (keptBefore)
        return;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kDialogKeys[0]);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kDialogKeys[0]);
    base::RemoveUserKeyIfEmpty(kDialogKeys[1]);
    base::RemoveUserKeyIfEmpty(kDialogKeys[2]);
#endif
}

SaveDialog MakeSaveDialog(QWidget* parent, const QString& suggested, const QString& title)
{
    static NamesOnlyIconProvider names;  // outlives every dialog
    ForgetsDialogState forgets;
#ifdef _WIN32
    // A state the user's other Qt programs keep there is theirs, and stays.
    forgets.keptBefore = base::UserKeyIsThere(kDialogKeys[0]);
#endif
    SaveDialog dialog(
        new QFileDialog(parent, title, suggested, QStringLiteral("Текстовые файлы (*.txt);;Все файлы (*)")), forgets);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setIconProvider(&names);
    return dialog;
}

QString AskWhereToWrite(QWidget* parent, const QString& suggested, const QString& title)
{
    const auto dialog = MakeSaveDialog(parent, suggested, title);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().front();
}

LogSave::LogSave(std::shared_ptr<const LineSource> snapshot, const QString& path, QWidget* progressParent,
                 std::string firstLine)
    : empty_(snapshot->LineCount() == 0),
      firstLine_(std::move(firstLine)),
      reader_(std::move(snapshot), TextPos{}, TextPos{UINT64_MAX, UINT64_MAX}),
      file_(path),
      path_(path),
      progressParent_(progressParent),
      slice_(new QTimer(this))
{
    slice_->setInterval(0);
    connect(slice_, &QTimer::timeout, this, &LogSave::WriteSlice);
}

LogSave::~LogSave()
{
    if (!done_)
        file_.cancelWriting();
}

void LogSave::Start()
{
    // Reported from the event loop, so Finished never fires inside Start. With this as context,
    // the call is dropped if the save is destroyed first.
    const auto failLater = [this](const QString& reason) {
        QTimer::singleShot(0, this, [this, reason] { Finish(false, Failure(path_, reason)); });
    };
    if (!base::MayReplace(std::filesystem::path(path_.toStdU16String()))) {
        failLater(QString::fromLatin1(base::kNotAPlainFile));
        return;
    }
    // Unbuffered, so a failing write is told with the system's reason (a
    // full disk, say), not left for the commit to find without one.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        failLater(file_.errorString());
        return;
    }
    progress_ = new QProgressDialog(QStringLiteral("Сохранение журнала..."), QStringLiteral("Отмена"), 0, 1000,
                                    progressParent_);
    progress_->setWindowTitle(QStringLiteral("Сохранить в файл"));
    // setValue on a modal progress dialog processes events, which could re-enter WriteSlice.
    progress_->setWindowModality(Qt::NonModal);
    progress_->setMinimumDuration(500);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setValue(0);
    connect(progress_, &QProgressDialog::canceled, this, [this] { Finish(false, QString()); });
    slice_->start();
}

void LogSave::WriteSlice()
{
    QElapsedTimer clock;
    clock.start();
    std::string text;
    try {
        while (clock.elapsed() < kSliceMs) {
            text.clear();
            if (!firstLine_.empty())
                text = std::exchange(firstLine_, std::string()) + '\n';
            const bool last = [&] {
                reader_.Next(text, kSliceBytes);
                return reader_.AtEnd();
            }();
            // Every line ends in a line feed, the last one too; a log of no
            // lines is an empty file.
            if (last && !empty_)
                text += '\n';
            errno = 0;
            if (file_.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
                Finish(false, Failure(path_, SystemReason(file_)));
                return;
            }
            if (last) {
                errno = 0;
                if (!file_.commit()) {
                    done_ = true;  // commit has dropped the temporary file
                    Finish(false, Failure(path_, SystemReason(file_)));
                    return;
                }
                done_ = true;
                Finish(true, QString());
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        Finish(false, Failure(path_, QStringLiteral("не хватает памяти")));
        return;
    }
    if (progress_ && reader_.Size() > 0)
        progress_->setValue(
            static_cast<int>(1000.0 * static_cast<double>(reader_.Done()) / static_cast<double>(reader_.Size())));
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
        // Deleted later because a cancel arrives from the dialog's own signal, which is still
        // running.
        progress_->deleteLater();
        progress_ = nullptr;
    }
    // Emitted last, when the timer, file and dialog are all settled.
    emit Finished(saved, error);
}

}  // namespace morvenal::ui
