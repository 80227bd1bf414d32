#include "ui/azimuth/FigureLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocumentFragment>

namespace morvenal::ui {

namespace {

class FigureAccessible : public QAccessibleWidget {
public:
    explicit FigureAccessible(FigureLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const FigureLabel*>(widget());
        switch (t) {
        case QAccessible::Name: return label->accessibleName();
        case QAccessible::Value: return label->PlainText();
        case QAccessible::Description:
            return label->accessibleDescription().isEmpty() ? label->toolTip() : label->accessibleDescription();
        default: return QAccessibleWidget::text(t);
        }
    }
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
    static const bool installed = (QAccessible::installFactory(FigureAccessibility), true);
    Q_UNUSED(installed);
}

QString FigureLabel::PlainText() const
{
    return textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

void FigureLabel::SetFigure(const QString& figure)
{
    // Repainted only when it reads differently.
    if (text() == figure)
        return;
    setText(figure);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, PlainText());
        QAccessible::updateAccessibility(&changed);
    }
}

}  // namespace morvenal::ui
