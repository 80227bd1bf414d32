/*
 * Turns a stored map into a Remembered and back, without touching the disk. ReadRemembered starts
 * from the defaults, and Reader overwrites a field only when its value is present and passes the
 * checks; a missing value is passed over silently, an unusable one adds a complaint. StoredValues
 * writes the same keys, so a key or type changed in one function must be changed in the other, or
 * the setting falls back to its default at the next start.
 */
#include "app/Settings.h"

#include <cstdlib>

namespace morvenal::app {

namespace {

// A value as the store gives it back: an INI file gives every plain value
// as text, the Windows registry gives what was put in.  Anything else (a
// list, a map, a value of another kind) is refused.
class Reader {
public:
    // Both are held, not copied, so they must outlive the reader; complaints may be null.
    Reader(const QVariantMap& values, QStringList* complaints) : values_(values), complaints_(complaints) {}

    void Bool(const char* key, bool& into)
    {
        const QVariant value = values_.value(QString::fromLatin1(key));
        if (!value.isValid())
            return;
        if (value.typeId() == QMetaType::Bool) {
            into = value.toBool();
            return;
        }
        // Any other type becomes empty text and is refused. The match is exact: "True" and "1" are
        // refused too, where toBool() would take both as true.
        const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            into = text == QLatin1String("true");
        else
            Complain(key, "not true or false");
    }
    void Int(const char* key, int low, int high, int& into)
    {
        const QVariant value = values_.value(QString::fromLatin1(key));
        if (!value.isValid())
            return;
        bool ok = false;
        int number = 0;
        // The types are listed because a double or a bool would convert as well.
        if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
            || value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::QString) {
            // The range is checked at 64 bits, before narrowing: 4294967297 cut to 32 bits would
            // be 1 and pass for a step tolerance. Text such as "12x" clears ok.
            const qlonglong wide = value.toLongLong(&ok);
            ok = ok && wide >= low && wide <= high;
            number = static_cast<int>(wide);
        }
        if (ok)
            into = number;
        else
            Complain(key, "not a whole number from " + QString::number(low) + " to " + QString::number(high));
    }
    void Text(const char* key, QString& into)
    {
        const QVariant value = values_.value(QString::fromLatin1(key));
        if (!value.isValid())
            return;
        // A folder's or a port's name: one line of a sane length.
        if (value.typeId() == QMetaType::QString && value.toString().size() <= 4096
            && !value.toString().contains(QLatin1Char('\n')) && !value.toString().contains(QChar()))
            into = value.toString();
        else
            Complain(key, "not a name");
    }
    // The geometry decides: without a usable one, the open flag is not looked at and the window
    // stays unset.
    void Window(const char* key, std::optional<Remembered::Window>& into)
    {
        const QString prefix = QString::fromLatin1(key) + QLatin1Char('/');
        const QVariant geometry = values_.value(prefix + QLatin1String("geometry"));
        if (!geometry.isValid())
            return;
        // Any other type gives an empty QRect, whose width and height are 0, so the check below
        // refuses it.
        const QRect rect = geometry.typeId() == QMetaType::QRect ? geometry.toRect() : QRect();
        const bool sane = rect.width() >= 1 && rect.height() >= 1 && std::abs(rect.x()) <= kMaxWindowPlace
            && std::abs(rect.y()) <= kMaxWindowPlace;
        if (!sane) {
            // The temporary Latin-1 bytes last until the call returns, and Complain makes its own
            // copy.
            Complain((prefix + QLatin1String("geometry")).toLatin1().constData(), "not a window's place");
            return;
        }
        Remembered::Window window;
        // A size beyond any screen is cut down here; the screen it lands on
        // cuts it further.
        window.geometry = QRect(rect.topLeft(), rect.size().boundedTo(QSize(kMaxWindowSide, kMaxWindowSide)));
        // A refused flag adds its own complaint and leaves the window closed, but its place is
        // still used.
        Bool((prefix + QLatin1String("open")).toLatin1().constData(), window.open);
        into = window;
    }

private:
    void Complain(const char* key, const QString& why)
    {
        if (complaints_)
            complaints_->push_back(QString::fromLatin1(key) + QLatin1String(": ") + why);
    }

    const QVariantMap& values_;
    QStringList* complaints_;
};

}  // namespace

Remembered ReadRemembered(const QVariantMap& values, QStringList* complaints)
{
    // Holds the defaults, which stand wherever a read below changes nothing.
    Remembered remembered;
    Reader read(values, complaints);
    read.Bool("remember", remembered.remember);
    read.Text("port", remembered.port);
    read.Window("journal", remembered.journal);
    read.Window("azimuth", remembered.azimuth);
    // Shares the journal's prefix but is read apart from its window, so it survives a refused
    // geometry.
    read.Bool("journal/showTimes", remembered.showTimes);
    read.Bool("reconnect", remembered.reconnect);
    // A stored 0 or 9000 is refused, not moved to the nearest limit, and the default of 256
    // stands.
    read.Int("azimuth/stepTolerance", 1, kMaxStepTolerance, remembered.stepTolerance);
    read.Int("azimuth/gapLimitMs", 1, kMaxGapLimitMs, remembered.gapLimitMs);
    // An index, so with three spans it runs from 0 to 2.
    read.Int("azimuth/span", 0, kSpans - 1, remembered.span);
    read.Text("folders/save", remembered.saveFolder);
    read.Text("folders/capture", remembered.captureFolder);
    return remembered;
}

// The values go in with their own types, which lets two sets be compared directly to see whether
// anything changed.
QVariantMap StoredValues(const Remembered& remembered)
{
    QVariantMap values;
    values.insert(QStringLiteral("remember"), remembered.remember);
    values.insert(QStringLiteral("port"), remembered.port);
    const auto window = [&values](const QString& key, const std::optional<Remembered::Window>& window) {
        // An unset window leaves no keys, and reading them back gives an unset window again with
        // no complaint.
        if (!window)
            return;
        values.insert(key + QLatin1String("/geometry"), window->geometry);
        values.insert(key + QLatin1String("/open"), window->open);
    };
    window(QStringLiteral("journal"), remembered.journal);
    window(QStringLiteral("azimuth"), remembered.azimuth);
    values.insert(QStringLiteral("journal/showTimes"), remembered.showTimes);
    values.insert(QStringLiteral("reconnect"), remembered.reconnect);
    values.insert(QStringLiteral("azimuth/stepTolerance"), remembered.stepTolerance);
    values.insert(QStringLiteral("azimuth/gapLimitMs"), remembered.gapLimitMs);
    values.insert(QStringLiteral("azimuth/span"), remembered.span);
    values.insert(QStringLiteral("folders/save"), remembered.saveFolder);
    values.insert(QStringLiteral("folders/capture"), remembered.captureFolder);
    return values;
}

}  // namespace morvenal::app
