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
};

}  // namespace morvenal::ui
