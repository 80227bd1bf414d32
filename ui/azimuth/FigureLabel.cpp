/*
 * Keeps a label's text, its click area and what assistive tools hear in step. The label's
 * constructor registers a factory with Qt, which builds an accessible object for each such label
 * on request; that object holds no text of its own and reads the label afresh. SetFigure changes
 * the text, picks the cursor and announces the change. Mouse presses and releases both consult
 * OnlyLink, so a figure with exactly one link answers over its whole area.
 */
#include "ui/azimuth/FigureLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <utility>

namespace morvenal::ui {

namespace {

// A figure as assistive tools read it: its title as its name, and what it
// reads as its text, the way the desktop's bridge carries a label's words
// to a screen reader (a value alone does not cross it).  Read-only: no
// cursor, no selection.
class FigureAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit FigureAccessible(FigureLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes the text interface sits at its own address,
        // which a bare this turned into void* would miss.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return Label()->accessibleName();
        case QAccessible::Value:
            return Label()->PlainText();
        case QAccessible::Description:
            return Label()->accessibleDescription().isEmpty() ? Label()->toolTip() : Label()->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // QAccessibleTextInterface
    QString text(int startOffset, int endOffset) const override
    {
        // Offsets count characters of the plain text, markup excluded, and the end is exclusive: 0
        // to 2 of "125" gives "12".
        return Label()->PlainText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Label()->PlainText().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    const FigureLabel* Label() const { return static_cast<const FigureLabel*>(widget()); }
};

QAccessibleInterface* FigureAccessibility(const QString&, QObject* object)
{
    if (auto* label = qobject_cast<FigureLabel*>(object))
        return new FigureAccessible(label);
    return nullptr;
}

}  // namespace

FigureLabel::FigureLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // The static's initialiser runs once for the whole program, so further labels don't register
    // the factory again.
    static const bool installed = (QAccessible::installFactory(FigureAccessibility), true);
    Q_UNUSED(installed);
}

QString FigureLabel::PlainText() const
{
    // Only an explicit Qt::RichText format is stripped of markup; under any other, AutoText
    // included, the text comes back as it stands.
    return textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

QString FigureLabel::OnlyLink() const
{
    if (textFormat() != Qt::RichText)
        return {};
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    QRegularExpressionMatchIterator links = href.globalMatch(text());
    if (!links.hasNext())
        return {};
    const QString link = links.next().captured(1);
    // A second match makes the target ambiguous, so two links give an empty string, the same
    // answer as none.
    return links.hasNext() ? QString() : link;
}

void FigureLabel::mousePressEvent(QMouseEvent* event)
{
    // Remembered until the release. Accepting the press here keeps it from QLabel, whose own link
    // handling would otherwise see the click too.
    pressed_ = event->button() == Qt::LeftButton && !OnlyLink().isEmpty();
    if (pressed_)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void FigureLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!std::exchange(pressed_, false)) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Looked up again because SetFigure may have changed the text since the press; the link that
    // counts is the one shown at release. Letting go outside the label cancels the click.
    const QString link = OnlyLink();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !link.isEmpty())
        emit linkActivated(link);
}

void FigureLabel::SetFigure(const QString& figure)
{
    // Repainted only when it reads differently.
    if (text() == figure)
        return;
    // Taken before setText, since the update event below needs both the old and the new wording.
    const QString before = PlainText();
    setText(figure);
    setCursor(OnlyLink().isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, PlainText());
        QAccessible::updateAccessibility(&changed);
        QAccessibleTextUpdateEvent updated(this, 0, before, PlainText());
        QAccessible::updateAccessibility(&updated);
    }
}

}  // namespace morvenal::ui
