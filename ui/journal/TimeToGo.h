#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

namespace morvenal::ui {

// What the user typed as a time to go to: "HH:MM[:SS[.mmm]]", or a date and
// time "YYYY-MM-DD HH:MM[:SS[.mmm]]" (a "T" for the space will do too), and
// how finely it was typed: a minute, a second or a millisecond.  A time of
// day alone is on the day of notBefore (the log's first line), or on the
// next day when that is before notBefore at the precision typed: a run over
// midnight reaches into the next day.  Nothing when the text is neither.
struct TimeToGo {
    QDateTime at;
    qint64 precisionMs = 1;
};
std::optional<TimeToGo> ParseTimeToGo(const QString& text, const QDateTime& notBefore);
// The moment truncated to a precision: whether a typed time is within it.
QDateTime Truncated(const QDateTime& at, qint64 precisionMs);

}  // namespace morvenal::ui
