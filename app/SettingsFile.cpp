#include "app/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Version.h"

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

    bool Idle() const { return !load && !save && !forget && !busy; }
};

namespace {

QString Where(const QSettings& settings)
{
    return QDir::toNativeSeparators(settings.fileName());
}

void Run(const std::shared_ptr<SettingsFile::Shared>& shared, const SettingsFile::Open& open)
{
    std::unique_ptr<QSettings> settings;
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

        if (!settings)
            settings = open();
        SettingsFile::Loaded loaded;
        if (load) {
            settings->sync();
            loaded.where = Where(*settings);
            switch (settings->status()) {
            case QSettings::NoError:
                for (const QString& key : settings->allKeys())
                    loaded.values.insert(key, settings->value(key));
                break;
            case QSettings::FormatError:
                loaded.problem = QStringLiteral("its contents are not settings");
                break;
            case QSettings::AccessError:
                loaded.problem = QStringLiteral("it cannot be read");
                break;
            }
        }
        bool failed = false;
        if (forget) {
            settings->clear();
            settings->sync();
            // The file itself goes, and its folder when nothing else is in
            // it; the registry has no file, and the removal fails quietly.
            const QFileInfo file(settings->fileName());
            if (settings->format() != QSettings::NativeFormat || QFile::exists(file.filePath())) {
                QFile::remove(file.filePath());
                QDir().rmdir(file.absolutePath());
            }
        }
        if (save) {
            settings->clear();
            for (auto value = save->cbegin(); value != save->cend(); ++value)
                settings->setValue(value.key(), value.value());
            settings->sync();
            failed = settings->status() != QSettings::NoError;
        }

        lock.lock();
        shared->busy = false;
        if (load)
            shared->loaded = loaded;
        if (failed && !std::exchange(shared->toldWriteFailure, true))
            std::fprintf(stderr,
                         "Morvenal: the settings could not be written to %s; the program goes on without "
                         "keeping them\n",
                         Where(*settings).toLocal8Bit().constData());
        shared->changed.notify_all();
    }
}

}  // namespace

std::unique_ptr<QSettings> SettingsFile::Native()
{
#ifdef _WIN32
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kMaker),
                                       QString::fromLatin1(kProgramName));
#else
    // Where the native format would put it, named outright: the native
    // format's own folder is taken away from Qt (KeepQtsOwnStateUnwritten).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::make_unique<QSettings>(folder + QLatin1Char('/') + QString::fromLatin1(kMaker) + QLatin1Char('/')
                                           + QString::fromLatin1(kProgramName) + QLatin1String(".conf"),
                                       QSettings::IniFormat);
#endif
}

SettingsFile::SettingsFile(Open open) : shared_(std::make_shared<Shared>())
{
    std::thread([shared = shared_, open = std::move(open)] { Run(shared, open); }).detach();
}

SettingsFile::~SettingsFile()
{
    WaitForWrites(std::chrono::seconds(2));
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
    // ever written there, and no disk is asked for it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral(":/nowhere"));
#endif
}

}  // namespace morvenal::app
