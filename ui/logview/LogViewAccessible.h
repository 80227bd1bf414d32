#pragma once

#include <QString>

class QAccessibleInterface;
class QObject;

namespace morvenal::ui {

// Makes the accessibility interface for a LogView: read-only multi-line
// text, read through the text interface a range at a time.  Installed as a
// factory once, by the first LogView.
QAccessibleInterface* LogViewAccessibility(const QString& className, QObject* object);

}  // namespace morvenal::ui
