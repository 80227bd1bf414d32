/*
 * Turns times into text for display and typed text back into times. Writing keeps the text of the
 * last second it formatted, so a run of times within one second formats just the milliseconds
 * anew. Reading returns the time together with the precision it was typed in, and Truncated cuts a
 * reference time to that same precision before the two are compared.
 */
#include "TimeOfDay.h"

#include <QRegularExpression>

#include <chrono>
#include <ctime>

namespace morvenal::ui {

namespace {

void TwoDigits(int value, char* out)
{
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// Fills exactly 12 characters, as in 18:44:20.123, and adds no terminating null.
void TimeOfDayText::Write(reception::WallClock::time_point at, char* out)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Rounds down before the epoch too, which keeps the milliseconds left over within 0 to 999: -1
    // ms gives second -1 and 999 ms.
    const std::int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (second != second_) {
        const auto seconds = static_cast<std::time_t>(second);
        std::tm local{};
#ifdef _WIN32
        localtime_s(&local, &seconds);
#else
        localtime_r(&seconds, &local);
#endif
        TwoDigits(local.tm_hour, hms_);
        hms_[2] = ':';
        TwoDigits(local.tm_min, hms_ + 3);
        hms_[5] = ':';
        TwoDigits(local.tm_sec, hms_ + 6);
        second_ = second;
    }
    const auto milli = static_cast<int>(ms - second * 1000);
    for (int i = 0; i < 8; ++i)
        out[i] = hms_[i];
    out[8] = '.';
    out[9] = static_cast<char>('0' + milli / 100);
    TwoDigits(milli % 100, out + 10);
}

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
    // The last field typed sets the precision: 12:30 gives 60000, 12:30:15 gives 1000, 12:30:15.5
    // gives 1.
    const qint64 precision = !fraction.isEmpty() ? 1 : match.hasCaptured(6) && !match.captured(6).isEmpty() ? 1000 : 60000;
    // Digits are filled up on the right, so .5 means 500 ms, not 5.
    while (fraction.size() < 3)
        fraction += QLatin1Char('0');
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     fraction.toInt());
    if (!time.isValid())
        return std::nullopt;
    if (!match.captured(1).isEmpty()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (!date.isValid())
            return std::nullopt;
        return TimeToGo{QDateTime(date, time), precision};
    }
    QDateTime at(notBefore.date(), time);
    // With 12:30 typed at 12:30:40, the cut reference is 12:30:00 and the time stays today; 12:29
    // moves to tomorrow.
    if (at < Truncated(notBefore, precision))
        at = QDateTime(notBefore.date().addDays(1), time);
    return TimeToGo{at, precision};
}

}  // namespace morvenal::ui
