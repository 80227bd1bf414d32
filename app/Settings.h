#pragma once

// What the program remembers between runs when the user asks it to, as plain
// values, and the rule by which a stored set is read back: whatever is
// missing, of the wrong type or out of range gives that setting's default and
// a word of why, never a failure.  Where the values are kept is SettingsFile's
// business.

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "reception/Fault.h"

namespace morvenal::app {

struct Remembered {
    // Remembering is on: the rest was kept because the user asked.
    bool remember = false;
    // The port last chosen, as its name was typed or picked.
    QString port;
    // A window's place (its frame's top left) and inner size, and whether it
    // was open at the end.
    struct Window {
        QRect geometry;
        bool open = false;
        bool operator==(const Window&) const = default;
    };
    std::optional<Window> journal;
    std::optional<Window> azimuth;
    // The main window's place (its size is its own, fixed).
    std::optional<Window> main;
    // "Журнал" shows each line's time.
    bool showTimes = false;
    // "Журнал" shows each line's meaning.
    bool showMeanings = false;
    bool reconnect = true;
    // The tool window's limits and the span its trace shows.
    int stepTolerance = reception::FaultLimits::kDefaultStepTolerance;
    int gapLimitMs = reception::FaultLimits::kDefaultGapLimitMs;
    int span = 0;
    // The folders last written to: a saved log, a capture.
    QString saveFolder;
    QString captureFolder;
    // Ports served over the network used before, the newest first: the
    // selector lists them beside the machine's own.
    QStringList servedPorts;
    bool operator==(const Remembered&) const = default;
};

// The ranges a remembered value must lie in to be used; the limits' are
// the fault rule's own (reception::FaultLimits).
inline constexpr int kSpans = 3;
inline constexpr int kServedPortsKept = 8;
// A window's side, and how far from the origin its place may be: enough for
// any desk of screens, and nothing that overflows when added up.
inline constexpr int kMaxWindowSide = 16384;
inline constexpr int kMaxWindowPlace = 100000;

// Reads a stored set; each value that cannot be used is named in
// complaints, and its default stands.
Remembered ReadRemembered(const QVariantMap& values, QStringList* complaints = nullptr);
// The set as it is stored.
QVariantMap StoredValues(const Remembered& remembered);

}  // namespace morvenal::app
