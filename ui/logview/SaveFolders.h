#pragma once

#include <QString>

#include <functional>

namespace morvenal::ui {

// The folders last written to, one for each purpose (a saved log, a
// capture): the next file offered for that purpose is there.  Owned by the
// program, which remembers them when the user asks; told when one changes.
class SaveFolders {
public:
    enum class Purpose { Log, Capture };

    // Morvenal-YYYYMMDD-HHMMSS.txt (Morvenal-capture-... for a capture) in
    // the folder last written to for the purpose, while it is there, else
    // in the home folder.
    QString SuggestedPath(Purpose purpose) const;
    // The folder of a file the user chose to write.
    void NoteChosen(Purpose purpose, const QString& path);
    // The folder last written to, empty when none; and, for remembered
    // settings, set.
    QString Last(Purpose purpose) const { return folders_[Index(purpose)]; }
    void SetLast(Purpose purpose, const QString& folder);
    void SetOnChanged(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    static int Index(Purpose purpose) { return purpose == Purpose::Log ? 0 : 1; }
    QString folders_[2];
    std::function<void()> changed_;
};

}  // namespace morvenal::ui
