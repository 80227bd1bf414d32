#include "app/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include "base/Registry_win.h"
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Version.h"
#include "app/IniText.h"
#include "base/Diagnostic.h"
#include "base/FarWriter.h"
#include "base/Writers.h"

namespace morvenal::app {

// Between the caller and the store's thread, which holds it: a thread left
// behind at the end keeps what it uses.
struct SettingsFile::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Asked of the thread, newest first.
    bool load = false;
    std::optional<QVariantMap> save;
    bool forget = false;
    bool stop = false;
    // Answered by it.
    std::optional<Loaded> loaded;
    bool busy = false;
    bool toldWriteFailure = false;
    bool toldRefusal = false;

    bool Idle() const { return !load && !save && !forget && !busy; }
};

namespace {

QString Where(const QSettings& settings)
{
    return QDir::toNativeSeparators(settings.fileName());
}

#ifdef _WIN32
// The program's key under HKEY_CURRENT_USER, and its maker's.
std::wstring MakerKey()
{
    return L"Software\\" + QString::fromLatin1(kMaker).toStdWString();
}
std::wstring ProgramKey()
{
    return MakerKey() + L"\\" + QString::fromLatin1(kProgramName).toStdWString();
}

// Opening settings in the registry makes their key: a first start, or a
// start after they were forgotten, would leave an empty one behind.
bool RegistryHoldsSettings()
{
    return base::UserKeyIsThere(ProgramKey().c_str());
}

// What was kept goes with the keys that held it: the program's, and its
// maker's when nothing else is in it.
void RemoveRegistryKeys()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, ProgramKey().c_str());
    base::RemoveUserKeyIfEmpty(MakerKey().c_str());
}
#endif

std::unique_ptr<QSettings> OpenRegistry()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kMaker),
                                       QString::fromLatin1(kProgramName));
}

// What a visit of the store did.
struct Visited {
    SettingsFile::Loaded loaded;
    bool failed = false;  // a save was not written
};

// The settings file, read and written as plain text (IniText): no QSettings
// lives on this thread, which the end may leave behind at a stalled disk.
Visited InTheFile(const QString& file, bool load, bool forget, const std::optional<QVariantMap>& save)
{
    Visited visited;
    visited.loaded.where = QDir::toNativeSeparators(file);
    if (load) {
        QFile in(file);
        if (in.exists()) {
            if (!in.open(QIODevice::ReadOnly)) {
                visited.loaded.problem = QStringLiteral("it cannot be read");
            } else {
                const QByteArray text = in.read(SettingsFile::kLargestFile + 1);
                const std::optional<QVariantMap> values = text.size() > SettingsFile::kLargestFile ? std::nullopt
                                                                                                   : ReadIniText(text);
                if (values)
                    visited.loaded.values = *values;
                else
                    visited.loaded.problem = QStringLiteral("its contents are not settings");
            }
        }
    }
    const QFileInfo kept(file);
    // Removed and written by the writing process where there is one: a
    // stalled disk then holds it, and the program still ends.
    const std::filesystem::path path(QFile::encodeName(kept.absoluteFilePath()).toStdString());
    if (forget && base::FarRemove(path) == base::Far::NoWriter) {
        // The file itself goes, and its folder when nothing else is in it.
        QFile::remove(kept.filePath());
        QDir().rmdir(kept.absolutePath());
    }
    if (save) {
        // Whole or not at all: never a file cut short by a full disk.
        const QByteArray text = IniText(*save);
        int error = 0;
        // Not "far": Windows' headers make that word nothing.
        const base::Far replaced = base::FarReplace(
            path, std::string_view(text.constData(), static_cast<std::size_t>(text.size())), error);
        if (replaced == base::Far::NoWriter) {
            QSaveFile out(file);
            out.setDirectWriteFallback(false);
            visited.failed = !QDir().mkpath(kept.absolutePath()) || !out.open(QIODevice::WriteOnly)
                || out.write(text) < 0 || !out.commit();
        } else {
            visited.failed = replaced == base::Far::Failed;
        }
    }
    return visited;
}

// Windows' registry, through QSettings: a write there is the registry's to
// keep, and never waits for a disk.
Visited InTheRegistry(bool load, bool forget, const std::optional<QVariantMap>& save)
{
    Visited visited;
#ifdef _WIN32
    // Nothing to read, or to forget, is no reason to make a key.
    if (!save && !RegistryHoldsSettings()) {
        visited.loaded.where = QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromStdWString(ProgramKey());
        return visited;
    }
#endif
    const std::unique_ptr<QSettings> settings = OpenRegistry();
    visited.loaded.where = Where(*settings);
    if (load) {
        settings->sync();
        switch (settings->status()) {
        case QSettings::NoError:
            for (const QString& key : settings->allKeys())
                visited.loaded.values.insert(key, settings->value(key));
            break;
        case QSettings::FormatError:
            visited.loaded.problem = QStringLiteral("its contents are not settings");
            break;
        case QSettings::AccessError:
            visited.loaded.problem = QStringLiteral("it cannot be read");
            break;
        }
    }
    if (forget) {
        settings->clear();
        settings->sync();
#ifdef _WIN32
        if (!save)
            RemoveRegistryKeys();
#endif
    }
    if (save) {
        settings->clear();
        for (auto value = save->cbegin(); value != save->cend(); ++value)
            settings->setValue(value.key(), value.value());
        settings->sync();
        visited.failed = settings->status() != QSettings::NoError;
    }
    return visited;
}

void Run(const std::shared_ptr<SettingsFile::Shared>& shared, const QString& file)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stop || shared->load || shared->save || shared->forget; });
        if (!shared->load && !shared->save && !shared->forget)
            return;
        const bool load = std::exchange(shared->load, false);
        const bool forget = std::exchange(shared->forget, false);
        std::optional<QVariantMap> save = std::exchange(shared->save, std::nullopt);
        shared->busy = true;
        lock.unlock();

        // Looked at anew for each visit, and opened only past the look: a
        // link put in its place since the last one is never followed.
        const QString refusal = file.isEmpty() ? QString() : SettingsFile::Refusal(file);
        if (!refusal.isEmpty()) {
            lock.lock();
            shared->busy = false;
            if (load)
                shared->loaded = SettingsFile::Loaded{{}, QDir::toNativeSeparators(file), refusal};
            if ((save || forget) && !std::exchange(shared->toldRefusal, true))
                base::Diagnostic("the settings are not kept in " + QDir::toNativeSeparators(file).toStdString() + ": "
                                 + refusal.toStdString() + "; it is left as it is");
            shared->changed.notify_all();
            continue;
        }
        const Visited visited = file.isEmpty() ? InTheRegistry(load, forget, save)
                                               : InTheFile(file, load, forget, save);

        lock.lock();
        shared->busy = false;
        if (load)
            shared->loaded = visited.loaded;
        if (visited.failed && !std::exchange(shared->toldWriteFailure, true))
            base::Diagnostic("the settings could not be written to " + visited.loaded.where.toStdString()
                             + "; the program goes on without keeping them");
        shared->changed.notify_all();
    }
}

}  // namespace

namespace {

QString NativeFile()
{
#ifdef _WIN32
    return {};
#else
    // Where the native format would put it, named outright: the native
    // format's own folder is taken away from Qt (KeepQtsOwnStateUnwritten).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder + QLatin1Char('/') + QString::fromLatin1(kMaker) + QLatin1Char('/')
        + QString::fromLatin1(kProgramName) + QLatin1String(".conf");
#endif
}

}  // namespace

SettingsFile::SettingsFile() : SettingsFile(NativeFile()) {}

SettingsFile::SettingsFile(QString file) : shared_(std::make_shared<Shared>())
{
    base::StartWriter([shared = shared_, file = std::move(file)] { Run(shared, file); });
}

QString SettingsFile::Refusal(const QString& path)
{
#ifdef _WIN32
    // A file store on Windows is a test's; the program's own is the
    // registry.
    Q_UNUSED(path);
    return {};
#else
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const uid_t user = ::geteuid();
    struct stat st {};
    if (::lstat(folder.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return QStringLiteral("its folder is not a plain folder");
        if (st.st_uid != user)
            return QStringLiteral("its folder belongs to another user");
    }
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : QStringLiteral("it cannot be looked at");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a plain file");
    if (st.st_uid != user)
        return QStringLiteral("it belongs to another user");
    if (st.st_size > kLargestFile)
        return QStringLiteral("it is larger than settings are (%1 bytes)").arg(st.st_size);
    return {};
#endif
}

SettingsFile::~SettingsFile()
{
    Close();
}

void SettingsFile::Close()
{
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
}

std::optional<SettingsFile::Loaded> SettingsFile::Load(std::chrono::milliseconds limit)
{
    std::unique_lock lock(shared_->mutex);
    shared_->loaded.reset();
    shared_->load = true;
    shared_->changed.notify_all();
    if (!shared_->changed.wait_for(lock, limit, [&] { return shared_->loaded.has_value(); }))
        return std::nullopt;
    return std::exchange(shared_->loaded, std::nullopt);
}

void SettingsFile::Save(QVariantMap values)
{
    std::lock_guard lock(shared_->mutex);
    shared_->forget = false;
    shared_->save = std::move(values);
    shared_->changed.notify_all();
}

void SettingsFile::Forget()
{
    std::lock_guard lock(shared_->mutex);
    shared_->save.reset();
    shared_->forget = true;
    shared_->changed.notify_all();
}

bool SettingsFile::WaitForWrites(std::chrono::milliseconds limit)
{
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, limit, [&] { return shared_->Idle(); });
}

void SettingsFile::KeepQtsOwnStateUnwritten()
{
#ifndef _WIN32
    // Qt's widgets keep their state in the native format's user folder.
    // Made a folder among Qt's resources: it cannot be made, so nothing is
    // ever written there, and no disk is asked for it.  (On Windows their
    // state goes to the registry, whose place cannot be moved: the save
    // dialog takes away what it made, MakeSaveDialog.)
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral(":/nowhere"));
#endif
}

}  // namespace morvenal::app
