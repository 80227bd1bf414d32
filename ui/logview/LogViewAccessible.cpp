/*
 * Exposes the log widget to assistive tools by translating between the flat int offsets they use
 * and the view's line-and-column positions. Incoming offsets pass through Offset() and Pos(),
 * outgoing ones through OffsetOf() and Clamped(). The before, at and after queries share Unit(),
 * which finds the bounds of a piece of text, and TextAt(), which fetches it. No text or selection
 * is kept here: answers come from the LogView at the time of the call.
 */
#include "ui/logview/LogViewAccessible.h"

#include <QAccessibleWidget>

#include <algorithm>
#include <climits>
#include <utility>

#include "ui/logview/LogView.h"

namespace morvenal::ui {

namespace {

// Assistive tools count in int.  Offsets are worked out in 64 bits and only
// then clamped, so no step past the clamp can overflow.
int Clamped(std::uint64_t offset)
{
    // Offset 3000000000, for example, is reported as 2147483647, where a plain cast would turn
    // negative.
    return static_cast<int>(std::min<std::uint64_t>(offset, INT_MAX));
}

class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast must come before the conversion to void*: the text base sits at its own address
        // inside the object, and a void* can't be adjusted later.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // The text in view, not the whole log: a day of codegrams is
        // hundreds of megabytes.
        if (kind == QAccessible::Value)
            return View()->VisibleText();
        return QAccessibleWidget::text(kind);
    }

    // Only index 0 can name a selection; any other index, or no selection, leaves the empty range
    // 0 to 0.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        const TextSelection& selection = View()->Selection();
        if (index == 0 && selection.Any()) {
            *start = Clamped(View()->OffsetOf(selection.Start()));
            *end = Clamped(View()->OffsetOf(selection.End()));
        }
    }
    int selectionCount() const override { return View()->Selection().Any() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Collapses the selection onto the cursor, so the cursor stays where it was.
    void removeSelection(int) override { View()->Select(View()->Selection().cursor, View()->Selection().cursor); }
    void setSelection(int, int start, int end) override { View()->Select(Pos(start), Pos(end)); }
    int cursorPosition() const override { return Clamped(View()->OffsetOf(View()->Selection().cursor)); }
    void setCursorPosition(int position) override { View()->Select(Pos(position), Pos(position)); }

    QString text(int start, int end) const override { return View()->TextBetween(Pos(start), Pos(end)); }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        const auto [unitStart, unitEnd] = Unit(Offset(offset), type);
        if (unitStart == 0) {
            *start = *end = 0;
            return {};
        }
        // The character before this unit picks the previous one. With lines "AB 12" and "CD",
        // offset 7 lies in the line starting at 6, so offset 5, the first line's end, yields 0 to
        // 5.
        return TextAt(unitStart - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        const auto [unitStart, unitEnd] = Unit(Offset(offset), type);
        // Past the unit, and past the line feed that ends a line.
        const std::uint64_t next = unitEnd
            + (type == QAccessible::LineBoundary || type == QAccessible::SentenceBoundary
                       || type == QAccessible::ParagraphBoundary
                   ? 1
                   : 0);
        // On the last line next is count + 1, on the last character exactly count; in both cases
        // nothing follows.
        if (next >= View()->CharacterCount()) {
            *start = *end = characterCount();
            return {};
        }
        return TextAt(next, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return TextAt(Offset(offset), type, start, end);
    }
    int characterCount() const override { return Clamped(View()->CharacterCount()); }
    QRect characterRect(int offset) const override
    {
        const QRect rect = View()->CharacterRect(Pos(offset));
        return {View()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Clamped(View()->OffsetOf(View()->PosAt(View()->viewport()->mapFromGlobal(point))));
    }
    void scrollToSubstring(int start, int) override { View()->EnsureVisible(Pos(start)); }
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    LogView* View() const { return static_cast<LogView*>(widget()); }
    // A negative offset becomes 0; cast directly, -1 would wrap to the largest 64-bit value.
    static std::uint64_t Offset(int offset) { return static_cast<std::uint64_t>(std::max(offset, 0)); }
    TextPos Pos(int offset) const { return View()->PosAtOffset(Offset(offset)); }

    QString TextAt(std::uint64_t offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        const auto [unitStart, unitEnd] = Unit(offset, type);
        *start = Clamped(unitStart);
        *end = Clamped(unitEnd);
        // Text is fetched by the unclamped offsets, so it stays whole even where the reported
        // range is capped at INT_MAX.
        return View()->TextBetween(View()->PosAtOffset(unitStart), View()->PosAtOffset(unitEnd));
    }

    // The character, byte ("word"), line or whole text around an offset.
    std::pair<std::uint64_t, std::uint64_t> Unit(std::uint64_t offset, QAccessible::TextBoundaryType type) const
    {
        const LogView* view = View();
        const std::uint64_t count = view->CharacterCount();
        const TextPos pos = view->PosAtOffset(offset);
        const std::uint64_t lineStart = view->OffsetOf({pos.line, 0});
        // An empty log has no line whose length could be asked for.
        const std::uint64_t lineEnd = lineStart + (view->LineCount() == 0 ? 0 : view->LineLength(pos.line));
        switch (type) {
        case QAccessible::CharBoundary: {
            const std::uint64_t at = view->OffsetOf(pos);
            // When at equals count the range is empty, since at + 1 is cut back to count.
            return {at, std::min(at + 1, count)};
        }
        case QAccessible::WordBoundary: {
            const auto [from, to] = view->Lines().WordAt(pos);
            return {view->OffsetOf(from), view->OffsetOf(to)};
        }
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::LineBoundary:
            return {lineStart, lineEnd};
        case QAccessible::NoBoundary:
            break;
        }
        return {0, count};
    }
};

}  // namespace

QAccessibleInterface* LogViewAccessibility(const QString& className, QObject* object)
{
    // Qt offers the name of the object's class, then those of its base classes, so a subclass
    // matches too. The meta-object's name includes the namespace. View() relies on this check for
    // its cast, and on nullptr Qt goes on looking.
    if (className == QLatin1String(LogView::staticMetaObject.className()) && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

}  // namespace morvenal::ui
