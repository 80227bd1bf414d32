#pragma once

#include <QLabel>

namespace morvenal::ui {

// A figure: what it reads is its text, what it is its accessible name.  An
// assistive tool is told both, and each change of the text, where a plain
// label would give only one of them: the text as the figure's value and,
// for a screen reader on the desktop's accessibility bus, as its text.
class FigureLabel : public QLabel {
    Q_OBJECT

public:
    FigureLabel(const QString& text, QWidget* parent);
    // The text as read: a figure shown as links reads as its figures.
    QString PlainText() const;
    // Sets the text when it reads differently, and tells assistive tools.
    void SetFigure(const QString& text);

protected:
    // A figure that is one link is its link wherever it is clicked: its
    // digits move as they change, and a click meant for them must not miss.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The one link the text holds, if it holds exactly one.
    QString OnlyLink() const;
    bool pressed_ = false;
};

}  // namespace morvenal::ui
