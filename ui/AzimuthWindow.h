#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>

#include "reception/AzimuthTrace.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QSpinBox;

namespace morvenal::reception {
class Run;
}

namespace morvenal::ui {

class AzimuthDial;
class AzimuthPlot;
class BitLamps;

// The tool window "Азимут": the angle on a dial, the code against time, and
// the line's health since the last reset.  It shows the health the run keeps
// for every chunk; the trace is fed only while the window is shown, and the
// window refreshes four times a second.  Closing it hides it where it
// stands.
class AzimuthWindow : public QWidget {
    Q_OBJECT

public:
    AzimuthWindow(reception::Run& run, QWidget* parent);
    ~AzimuthWindow() override;

    // Shows the window where it last stood, or beside its parent at first.
    void ShowBeside();
    // Clears the health and the trace.
    void ResetHealth();
    // Brings every figure up to date now, instead of at the next frame.
    void Refresh();

    // The spans the trace can show, in the order of its selector.
    static constexpr std::array<int, 3> kSpanSeconds = {10, 60, 600};
    // Where the window first goes: beside the main window, on the screen.
    static QPoint PlaceBeside(const QRect& main, const QSize& size, const QRect& screen);
    // "90.00°": the code as degrees.
    static QString AngleText(std::int32_t code);

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The window's parts, each made on its own; ConnectEvents wires them.
    QLayout* MakeAngle();
    QLayout* MakeTrace();
    QGroupBox* MakeHealth();
    QLayout* MakeLimits();
    QLayout* MakeBits();
    void ConnectEvents();
    // For every chunk the run took while the window is shown: its code when
    // it was a codegram.
    void Received(std::optional<std::int32_t> code, reception::MonotonicTime at);
    QLabel* AddFigure(QGridLayout* grid, int row, int column, const QString& title, const char* name);
    void SetFigure(QLabel* label, const QString& text);
    const reception::AzimuthTrace& ShownTrace() const;
    void ApplyLimits();
    void SetPaused(bool paused);

    reception::Run& run_;
    std::array<reception::AzimuthTrace, kSpanSeconds.size()> traces_;
    // While paused the plot draws copies taken at the pause.
    std::optional<std::array<reception::AzimuthTrace, kSpanSeconds.size()>> frozen_;
    reception::MonotonicTime frozenAt_{};

    AzimuthDial* dial_;
    QLabel* angle_;
    QLabel* code_;
    AzimuthPlot* plot_;
    QComboBox* span_;
    QPushButton* pause_;
    QLabel* chunks_;
    QLabel* codegrams_;
    QLabel* wrongTags_;
    QLabel* shortChunks_;
    QLabel* longChunks_;
    QLabel* rate_;
    QLabel* turns_;
    QLabel* largestStep_;
    QLabel* stepsOver_;
    QLabel* gaps_;
    QLabel* longestGap_;
    QSpinBox* stepTolerance_;
    QSpinBox* gapLimit_;
    BitLamps* bits_;
    QPushButton* reset_;

    // Four times a second: figures are read no faster, the pointer and the
    // trace still move in steps the eye follows, and at the line's full rate
    // the window costs a few tenths of a percent of a core where ten times
    // a second costs about one (most of it Qt's own work for each repaint
    // of a second window, not the drawing).
    // Time moves on when nothing comes, too: the trace scrolls and the rate
    // falls.
    static constexpr int kRefreshMs = 250;
    QTimer refresh_;
    std::optional<QPoint> place_;
};

}  // namespace morvenal::ui
