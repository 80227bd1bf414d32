/*
 * Shows a figure as a label and passes its words on to assistive tools. The first label made
 * installs a factory, through which Qt gets an accessible interface for each such label. That
 * interface keeps no text of its own but asks the label at every query, while SetFigure changes
 * the text and then announces the change.
 */
#include "ui/azimuth/FigureLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocumentFragment>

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
        // The cast moves the pointer to the second base; through the void pointer returned here,
        // the caller could not make that adjustment itself.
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
            // The tooltip stands in where no description was set.
            return Label()->accessibleDescription().isEmpty() ? Label()->toolTip() : Label()->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // QAccessibleTextInterface
    QString text(int startOffset, int endOffset) const override
    {
        // The end offset is exclusive: 0 and 2 on "90.00°" give "90".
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
    // The whole text is reported as one run without attributes, whatever the offset asked about.
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    // The cast holds because the factory makes this interface for a FigureLabel only.
    const FigureLabel* Label() const { return static_cast<const FigureLabel*>(widget()); }
};

QAccessibleInterface* FigureAccessibility(const QString&, QObject* object)
{
    if (auto* label = qobject_cast<FigureLabel*>(object))
        return new FigureAccessible(label);
    // Null leaves other objects to Qt's remaining factories.
    return nullptr;
}

}  // namespace

FigureLabel::FigureLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // A static's initializer runs once, so later labels install nothing; the comma gives the void
    // call a value to store.
    static const bool installed = (QAccessible::installFactory(FigureAccessibility), true);
    Q_UNUSED(installed);
}

QString FigureLabel::PlainText() const
{
    // Only a label set to rich text is parsed. Under any other format the text comes back as it
    // stands, tags included.
    return textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

void FigureLabel::SetFigure(const QString& figure)
{
    // Repainted only when it reads differently.
    if (text() == figure)
        return;
    // Kept from before setText, since the update event below reports the old words beside the new.
    const QString before = PlainText();
    setText(figure);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, PlainText());
        QAccessible::updateAccessibility(&changed);
        // Position 0 with both full texts: the figure is replaced as a whole.
        QAccessibleTextUpdateEvent updated(this, 0, before, PlainText());
        QAccessible::updateAccessibility(&updated);
    }
}

}  // namespace morvenal::ui
