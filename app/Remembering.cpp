/*
 * Decides when the user's settings are read, saved and dropped, and leaves the storing to
 * SettingsFile. Recall loads a stored set and turns keeping on; from then Changed only sets a
 * mark, which the tick turns into one Keep. Keep compares a fresh snapshot with the last set
 * handed over, so an unchanged one is not written again.
 */
#include "app/Remembering.h"

#include "base/Diagnostic.h"

namespace morvenal::app {

Remembering::Remembering(std::shared_ptr<SettingsFile> file, ui::FrameClock& clock)
    : file_(std::move(file)),
      keep_(clock, ui::FrameClock::Rate::One, [this] {
          // The mark is cleared before the snapshot is taken, so a change reported while Keep runs
          // waits for the next tick.
          if (std::exchange(changed_, false))
              Keep();
      })
{
}

std::optional<Remembered> Remembering::Recall()
{
    if (!file_)
        return std::nullopt;
    // A home folder on a disk that has stalled gives the defaults, not a
    // program that never starts.
    const std::optional<SettingsFile::Loaded> loaded = file_->Load(std::chrono::seconds(2));
    if (!loaded) {
        base::Diagnostic("the remembered settings did not come within 2 s; the defaults are used");
        return std::nullopt;
    }
    if (!loaded->problem.isEmpty()) {
        base::Diagnostic("the settings in " + loaded->where.toStdString()
                         + " are not used: " + loaded->problem.toStdString() + "; the defaults are");
        return std::nullopt;
    }
    QStringList complaints;
    Remembered remembered = ReadRemembered(loaded->values, &complaints);
    if (!remembered.remember)
        return std::nullopt;
    if (!complaints.isEmpty())
        base::Diagnostic("some settings in " + loaded->where.toStdString() + " are not used ("
                         + complaints.join(QStringLiteral("; ")).toStdString() + "); theirs are the defaults");
    on_ = true;
    // Built from the parsed set, so its keys and value types match the map Keep compares it with.
    kept_ = StoredValues(remembered);
    keep_.Start();
    return remembered;
}

void Remembering::SetOn(bool on)
{
    if (!file_ || on == on_)
        return;
    on_ = on;
    kept_.clear();
    if (on) {
        Keep();
        keep_.Start();
    } else {
        keep_.Stop();
        changed_ = false;
        file_->Forget();
    }
}

void Remembering::Changed()
{
    changed_ = on_;
}

void Remembering::Finish()
{
    // Saved before Close: the settings' thread takes pending work before it heeds the stop.
    if (on_)
        Keep();
    if (file_)
        file_->Close();
}

void Remembering::Keep()
{
    if (!on_ || !file_ || !snapshot_)
        return;
    Remembered now = snapshot_();
    // Without this flag the next Recall would ignore the set.
    now.remember = true;
    QVariantMap values = StoredValues(now);
    if (values == kept_)
        return;
    kept_ = values;
    file_->Save(std::move(values));
}

}  // namespace morvenal::app
