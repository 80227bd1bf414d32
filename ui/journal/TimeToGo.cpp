/*
 * Matches typed text against one pattern, takes the precision from the finest part given, and
 * settles a bare time's day by comparing it with notBefore cut by Truncated to that same
 * precision.
 */
#include "ui/journal/TimeToGo.h"

#include <QRegularExpression>

namespace morvenal::ui {

QDateTime Truncated(const QDateTime& at, qint64 precisionMs)
{
    const QTime time = at.time();
    const qint64 ms = time.msecsSinceStartOfDay();
    return QDateTime(at.date(), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms - ms % precisionMs)));
}

std::optional<TimeToGo> ParseTimeToGo(const QString& text, const QDateTime& notBefore)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(?:(\d{4})-(\d{2})-(\d{2})[ T]+)?(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,3}))?)?\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString fraction = match.captured(7);
    const qint64 precision = !fraction.isEmpty()               ? 1
        : match.hasCaptured(6) && !match.captured(6).isEmpty() ? 1000
                                                               : 60000;
    // Padded on the right, so the digits read as a fraction: ".5" becomes "500", half a second,
    // not 5 ms.
    while (fraction.size() < 3)
        fraction += QLatin1Char('0');
    // Seconds left out read as 0, as an empty capture converts to 0. 25:00 fits the pattern and is
    // refused here.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), fraction.toInt());
    if (!time.isValid())
        return std::nullopt;
    if (!match.captured(1).isEmpty()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (!date.isValid())
            return std::nullopt;
        return TimeToGo{QDateTime(date, time), precision};
    }
    QDateTime at(notBefore.date(), time);
    // With notBefore at 10:15:30, a typed 10:15 stays on the same day, since notBefore is cut to
    // 10:15:00.
    if (at < Truncated(notBefore, precision))
        at = QDateTime(notBefore.date().addDays(1), time);
    return TimeToGo{at, precision};
}

}  // namespace morvenal::ui
