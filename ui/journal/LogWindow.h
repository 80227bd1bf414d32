#pragma once

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "reception/ChunkStore.h"
#include "reception/Fault.h"
#include "reception/LineQuery.h"
#include "reception/LogFinder.h"
#include "ui/common/FrameClock.h"

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

namespace morvenal::ui {

class LogView;

// The window "Журнал": the log in a window of its own, a second view of the
// store the main window's log shows, never a copy.  Each line may begin with
// the time it came.  It finds lines by their bytes or their code, moves to
// the next fault (by the limits it is handed, the health's own) and to a
// time.  Closing it hides it.  It catches up and searches on the frame
// clock's ticks.
class LogWindow : public QMainWindow {
    Q_OBJECT

public:
    LogWindow(FrameClock& clock, const reception::FaultLimits& limits, QWidget* mainWindow);
    ~LogWindow() override;

    // The store shown: the run's log, anew at each port switch.
    void ShowStore(std::shared_ptr<const reception::ChunkStore> store);
    // Catches up with the store now.
    void Sync();
    // The log has grown: the window catches up at the clock's next tenth
    // of a second.  A second, larger view of a log that grows 640 lines a
    // second, drawn at every frame, cost the window thread as much again as
    // all the rest; ten times a second the text still reads as moving, and
    // a line shows within a tenth of a second.  While a flood replaces its
    // whole page at each catch-up, four times a second looks the same.
    void FrameCame();
    // What a search walks in one frame: the window answers between steps.
    static constexpr std::chrono::milliseconds kSearchStep{12};

    // Shows the window, wholly on the screen beside the main window the
    // first time, where it was left after.
    void ShowBeside();
    // Where it goes when first shown, instead of beside the main window: a
    // place (pos()) and size remembered from an earlier run, brought onto
    // the screen.
    void PlaceAt(const QRect& geometry);
    // Shows it with the find bar open, its text selected.
    void ShowFind();

    // What the window's commands do, for keys, menus and tests alike.
    // Finds from the selection (after it, or before it going back), or
    // from the top when nothing is selected.
    void FindNext();
    void FindPrevious();
    void SetFindText(const QString& text);
    // Stops a search that runs; closes the bar when none does.
    void CancelFind();
    void NextFault(bool back = false);
    // The most recent line with that fault, or the one before the line it
    // showed last for it.  counted: how many a figure counts; where the log
    // holds fewer (it began later, at a switch of ports), it says so.
    void ShowLatestFault(reception::Fault fault, std::uint64_t counted = 0);
    // Moves to the first line at or after the time typed; false, with why
    // on the status bar, when the text is no time or the log has none then.
    bool GoToTime(const QString& text);
    // Asks for a time and goes there.
    void AskForTime();

    LogView* Log() const { return log_; }
    QLineEdit* FindField() const { return findText_; }
    QWidget* FindBar() const { return findBar_; }
    // What the find bar says: "N из M", "не найдено", "ищу..."...
    QString FindResult() const;
    QString StatusText() const;
    bool Searching() const { return finder_.Busy(); }
    QAction* ShowTimesAction() const { return showTimes_; }
    // "Показывать время", as the user sets it.
    bool ShowsTimes() const;
    void SetShowTimes(bool on);
    // "Показывать значения": each line's meaning beside its bytes.
    QAction* ShowMeaningsAction() const { return showMeanings_; }
    bool ShowsMeanings() const;
    void SetShowMeanings(bool on);

signals:
    // After each search, count and move: for tests and assistive tools.
    void Moved();
    // What a run remembers of the window changed: its place, its size,
    // whether it is shown, its time and meaning columns.
    void RememberedChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void MakeActions();
    QWidget* MakeFindBar();
    // The command buttons, so many to a row.
    void ArrangeTools(int perRow);
    void ConnectEvents();
    using Direction = reception::LogFinder::Direction;
    void StartFind(Direction direction);
    void Search(reception::LineQuery query, Direction direction, bool count,
                std::optional<std::uint64_t> origin = std::nullopt);
    // Where a search starts: the selected line, the line after it, or the
    // top.
    std::uint64_t SearchOrigin(Direction direction) const;
    // One step of the search that runs, at the frame.
    void StepSearch();
    // What a step found or counted, on the find bar or the status bar.
    void Show(const reception::LogFinder::Told& told);
    void Say(const QString& text);
    // "Строка N из M, HH:MM:SS.mmm" on the status bar.
    void SayLine(std::uint64_t line);
    // Where the search's purpose says: the find bar, or the status bar.
    void Tell(const QString& text);
    void SetFindResult(const QString& text);
    QString LineTimeText(std::uint64_t line) const;

    const reception::FaultLimits& limits_;
    QWidget* mainWindow_;
    LogView* log_;
    QWidget* tools_;
    std::vector<QToolButton*> toolButtons_;
    int toolsPerRow_ = 0;
    QWidget* findBar_;
    QLineEdit* findText_;
    QLabel* findResult_;
    // What the window says of a move: where it is, what was found.
    QLabel* status_;
    QToolButton* findPrevious_;
    QToolButton* findNext_;
    QAction* showTimes_;
    QAction* showMeanings_;
    QAction* find_;
    QAction* nextFault_;
    QAction* previousFault_;
    QAction* goToTime_;
    reception::LogFinder finder_;
    FrameTick sync_;
    FrameTick step_;
    // What the search is for: the find bar's text, a fault, or a link's.
    enum class Purpose { Find, Fault, Link } purpose_ = Purpose::Find;
    // The fault the last link showed, and the line it showed.
    std::optional<reception::Fault> linkFault_;
    std::optional<std::uint64_t> linkLine_;
    std::uint64_t linkCounted_ = 0;
    bool placed_ = false;
};

}  // namespace morvenal::ui
