#pragma once

#include <QLineF>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "FramePacer.h"
#include "reception/AzimuthHealth.h"
#include "reception/AzimuthTrace.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;

namespace morvenal::ui {

// The angle as a pointer on a dial.
class AzimuthDial : public QWidget {
public:
    explicit AzimuthDial(QWidget* parent);
    void SetCode(std::optional<std::int32_t> code);
    QSize sizeHint() const override { return {150, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The face is drawn once for each size; a frame draws the pointer alone.
    const QPixmap& Face();
    QLineF Pointer(std::int32_t code) const;
    std::optional<std::int32_t> code_;
    QPixmap face_;
};

// The code against time, newest at the right.
class AzimuthPlot : public QWidget {
public:
    explicit AzimuthPlot(QWidget* parent);
    // What to draw, up to when; the trace must outlive the drawing.
    void Show(const reception::AzimuthTrace* trace, reception::MonotonicTime until);
    QSize sizeHint() const override { return {380, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const reception::AzimuthTrace* trace_ = nullptr;
    reception::MonotonicTime until_{};
};

// The fourteen bits of the code: lit while set, ringed green once they have
// changed since the reset and red when stuck over a whole turn.
class BitLamps : public QWidget {
public:
    explicit BitLamps(QWidget* parent);
    void Show(std::optional<std::int32_t> code, std::uint16_t changed, std::uint16_t stuck);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Drawn once for each size: the numbers, and a lamp of each look.
    void Prepare();
    std::size_t Look(int bit) const;  // which of lamps_
    QRectF LampRect(int bit) const;
    QPixmap numbers_;
    std::array<QPixmap, 6> lamps_;  // unlit, lit; each grey, green, red
    std::int32_t code_ = 0;
    bool known_ = false;
    std::uint16_t changed_ = 0;
    std::uint16_t stuck_ = 0;
};

// The tool window "Азимут": the angle on a dial, the code against time, and
// the line's health since the last reset.  It looks at the health the main
// window keeps for every chunk; the trace is fed only while the window is
// shown, and the window repaints at most four times a second.  Closing it
// hides it where it stands.
class AzimuthWindow : public QWidget {
    Q_OBJECT

public:
    AzimuthWindow(reception::AzimuthHealth& health, QWidget* parent);

    // For every chunk the health took: its code when it was a codegram.
    void Received(std::optional<std::int32_t> code, reception::MonotonicTime at);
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
    QLabel* AddFigure(QGridLayout* grid, int row, int column, const QString& title, const char* name);
    void SetFigure(QLabel* label, const QString& text);
    const reception::AzimuthTrace& ShownTrace() const;
    void ApplyLimits();
    void SetPaused(bool paused);

    reception::AzimuthHealth& health_;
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
    static constexpr int kRefreshMs = 250;
    FramePacer pacer_{this, [this] { Refresh(); }, kRefreshMs};
    // Time moves on when nothing comes: the trace scrolls and the rate
    // falls, a few times a second.
    QTimer idle_;
    std::optional<QPoint> place_;
};

}  // namespace morvenal::ui
