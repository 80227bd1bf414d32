#pragma once

#include <QWidget>

#include "reception/AzimuthTrace.h"

namespace morvenal::ui {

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

}  // namespace morvenal::ui
