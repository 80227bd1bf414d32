#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "reception/AzimuthHealth.h"
#include "reception/AzimuthTrace.h"
#include "reception/Fault.h"
#include "ui/common/FrameClock.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QSpinBox;

namespace morvenal::ui {

class AzimuthDial;
class AzimuthPlot;
class BitLamps;
class FigureLabel;

// The tool window "Азимут": the angle on a dial, the code against time, and
// the line's health since the last reset.  It is handed the health, which is
// kept for every chunk, and the trace's feed, which it turns on only while
// it is shown; it refreshes at the frame clock's quarter seconds.  Closing
// it hides it where it stands.
class AzimuthWindow : public QWidget {
    Q_OBJECT

public:
    AzimuthWindow(reception::AzimuthHealth& health, reception::TraceFeed& trace, FrameClock& clock, QWidget* parent);
    ~AzimuthWindow() override;

    // Shows the window where it last stood, or beside its parent at first.
    void ShowBeside();
    // Where it goes when first shown, instead of beside the main window: a
    // place (pos()) and size remembered from an earlier run, brought onto
    // the screen.
    void PlaceAt(const QRect& geometry);
    // Which span the trace shows, as its selector's index.
    int SpanIndex() const;
    void SetSpanIndex(int index);
    // Clears the health and the trace.
    void ResetHealth();
    // Brings every figure up to date now, instead of at the next quarter
    // second.
    void Refresh();

    // The spans the trace can show, in the order of its selector.
    static constexpr auto kSpanSeconds = reception::TraceFeed::kSpanSeconds;
    // Whether the port open now tells the line's errors: while it does not,
    // and none were told, the figure says nothing rather than 0.
    void SetLineErrorsCounted(std::function<bool()> counted) { lineErrorsCounted_ = std::move(counted); }
    // "90.00°": the code as degrees.
    static QString AngleText(std::int32_t code);

signals:
    // A fault figure's link: show the most recent line with that fault.
    // counted: how many the figure counts, which the log may hold fewer of.
    void FaultLinkActivated(reception::Fault fault, std::uint64_t counted);
    // What a run remembers of the window changed: its place, its size,
    // whether it is shown, its span or its limits.
    void RememberedChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The window's parts, each made on its own; ConnectEvents wires them.
    void MakeAngle();
    void MakeTrace();
    void MakeHealth();
    void MakeLimits();
    void MakeBits();
    // Lays the parts out side by side, or in one column for a narrow window.
    void Arrange(bool narrow);
    void ConnectEvents();
    void MakeFaultLinks();
    FigureLabel* AddFigure(const QString& title, const char* name, const QString& widest);
    void SetFigure(FigureLabel* label, const QString& text);
    void ShowLineErrors(const base::LineErrors& errors);
    const reception::AzimuthTrace& ShownTrace() const;
    void ApplyLimits();
    void SetPaused(bool paused);

    reception::AzimuthHealth& health_;
    reception::TraceFeed& trace_;
    FrameClock& clock_;
    // While paused the plot draws copies taken at the pause.
    std::optional<reception::TraceFeed::Traces> frozen_;
    reception::MonotonicTime frozenAt_{};

    AzimuthDial* dial_;
    FigureLabel* angle_;
    FigureLabel* code_;
    AzimuthPlot* plot_;
    QComboBox* span_;
    QPushButton* pause_;
    QLabel* spanTitle_;
    QGroupBox* healthBox_;
    // Each figure with its title, in the order they are laid out.
    std::vector<std::pair<QLabel*, FigureLabel*>> figures_;
    FigureLabel* chunks_;
    FigureLabel* codegrams_;
    FigureLabel* wrongTags_;
    FigureLabel* shortChunks_;
    FigureLabel* longChunks_;
    FigureLabel* linkLosses_;
    FigureLabel* lineErrors_;
    std::function<bool()> lineErrorsCounted_;
    FigureLabel* mergedChunks_;
    FigureLabel* rate_;
    FigureLabel* turns_;
    FigureLabel* largestStep_;
    FigureLabel* stepsOver_;
    FigureLabel* gaps_;
    FigureLabel* longestGap_;
    QSpinBox* stepTolerance_;
    QSpinBox* gapLimit_;
    BitLamps* bits_;
    QPushButton* reset_;
    QLabel* stepTitle_;
    QLabel* gapTitle_;
    QLabel* bitsTitle_;
    bool narrow_ = false;
    QSize narrowLeast_;
    QSize wideLeast_;

    // Four times a second: figures are read no faster, the pointer and the
    // trace still move in steps the eye follows, and at the line's full rate
    // the window costs a few tenths of a percent of a core where ten times
    // a second costs about one (most of it Qt's own work for each repaint
    // of a second window, not the drawing).  Time moves on when nothing
    // comes, too: the trace scrolls and the rate falls.
    FrameTick refresh_;
    std::optional<QPoint> place_;
};

}  // namespace morvenal::ui
