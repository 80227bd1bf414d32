#pragma once

#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "app/Settings.h"
#include "app/SettingsFile.h"
#include "ui/common/FrameClock.h"

namespace morvenal::app {

// "Запоминать настройки": whether what the user set is kept between runs,
// and its keeping.  The parts that hold what is remembered say when it
// changed (Changed); what changed is kept within a second, on the settings'
// own thread, and at the end.  Without a file nothing is ever kept and the
// switch is off.
class Remembering {
public:
    Remembering(std::shared_ptr<SettingsFile> file, ui::FrameClock& clock);

    bool Available() const { return file_ != nullptr; }
    bool On() const { return on_; }
    // What was kept, read before the windows start, when the user had asked
    // for it; nothing otherwise, or when it cannot be read (said on the
    // terminal, once).
    std::optional<Remembered> Recall();
    // The switch: on keeps what is set now and from now on, off removes
    // what was kept.
    void SetOn(bool on);
    // What would be kept now.
    void SetSnapshot(std::function<Remembered()> snapshot) { snapshot_ = std::move(snapshot); }
    // Something remembered changed.
    void Changed();
    // The end: what changed is kept, and nothing more is asked of the file.
    void Finish();

private:
    void Keep();

    std::shared_ptr<SettingsFile> file_;
    std::function<Remembered()> snapshot_;
    bool on_ = false;
    bool changed_ = false;
    QVariantMap kept_;
    // Once a second while on: a change is kept without waiting for the end,
    // and a burst of them (a window dragged) is kept once.
    ui::FrameTick keep_;
};

}  // namespace morvenal::app
