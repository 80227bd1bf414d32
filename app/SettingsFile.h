#pragma once

// Where remembered settings are kept, in the platform's usual place (a file
// of the INI form QSettings writes on Linux, read and written as plain text;
// the registry, through QSettings, on Windows), read and written by a
// writer thread of the program's (base::StartWriter): a home folder on a
// disk that has stalled never holds up the window.  By default the program
// keeps nothing; this is used only when the user has asked it to remember.

#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvenal::app {

class SettingsFile {
public:
    // The platform's usual place: ~/.config/Quendor/Morvenal.conf on Linux
    // ($XDG_CONFIG_HOME when set), HKEY_CURRENT_USER\Software\Quendor\Morvenal
    // on Windows.
    SettingsFile();
    // A file of settings at that path.
    explicit SettingsFile(QString file);
    // Closes, waiting for nothing.
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    struct Loaded {
        QVariantMap values;
        // Where they are, for the user's messages.
        QString where;
        // Why none could be read ("corrupt", "cannot be read"); empty when
        // they could, or when there is nothing kept.
        QString problem;
    };
    // What is kept; nothing when the store has not answered within limit.
    std::optional<Loaded> Load(std::chrono::milliseconds limit);
    // Keeps values in place of what was kept; returns at once, and of
    // several saves waiting only the newest is written.  A store that
    // cannot be written is told once on stderr.
    void Save(QVariantMap values);
    // Removes what was kept; returns at once.
    void Forget();
    // Whether every save and removal asked for so far is done within limit.
    bool WaitForWrites(std::chrono::milliseconds limit);
    // Nothing more is asked: the store's thread ends once what was asked is
    // done.  It is a writer of the program's (base::StartWriter), which the
    // end waits for by the rule every writer is waited for.
    void Close();

    // Qt's own widgets (the file dialog, for one) keep their state in the
    // native format's settings in the user's home: on Linux, that place is
    // made one where nothing can be written and no disk is touched for it.
    // Before any such widget is made.  (On Windows it is the registry, which
    // Qt offers no way round.)
    static void KeepQtsOwnStateUnwritten();

    // Why the file at path must not be read or written as settings: it is
    // not a plain file (a link, a FIFO, a device), it is larger than any
    // settings are, or it or its folder belongs to another user.  Empty
    // when it may be, or is not there yet.  Settings written as root into a
    // user's home must never land where a link of theirs points.
    static QString Refusal(const QString& path);
    // Larger than this, a file is not the program's settings.
    static constexpr long long kLargestFile = 1 << 20;

    // What the caller and the store's thread share.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace morvenal::app
