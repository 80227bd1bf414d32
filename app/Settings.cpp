/*
 * Turns the remembered settings into a flat map of keys and values, and back. StoredValues builds
 * the map; ReadRemembered starts from a default Remembered and lets a Reader overwrite each field
 * whose stored value passes its check. A missing key is passed over in silence, while an unusable
 * value leaves the default and adds a line to the complaints. Both directions share the key
 * constants, so a new setting needs a key, a read and a put.
 */
#include "app/Settings.h"

#include <cstdlib>

namespace morvenal::app {

namespace {

// Every key the settings are kept under, once: what is read back is what
// was kept.  A window's keys are its prefix and "/geometry", "/open".
namespace key {
// These strings are the stored format: after one is renamed, a value kept under the old name is no
// longer found and its setting falls back to the default.
constexpr const char* kRemember = "remember";
constexpr const char* kPort = "port";
constexpr const char* kJournal = "journal";
constexpr const char* kAzimuth = "azimuth";
constexpr const char* kMain = "main";
constexpr const char* kShowTimes = "journal/showTimes";
constexpr const char* kShowMeanings = "journal/showMeanings";
constexpr const char* kReconnect = "reconnect";
constexpr const char* kStepTolerance = "azimuth/stepTolerance";
constexpr const char* kGapLimitMs = "azimuth/gapLimitMs";
constexpr const char* kSpan = "azimuth/span";
constexpr const char* kSaveFolder = "folders/save";
constexpr const char* kCaptureFolder = "folders/capture";
constexpr const char* kServedPorts = "ports/served";
}  // namespace key

// A value as the store gives it back: an INI file gives every plain value
// as text, the Windows registry gives what was put in.  Anything else (a
// list, a map, a value of another kind) is refused.
class Reader {
public:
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
        // A value that is neither a bool nor text becomes an empty string here and ends in the
        // complaint. The match is exact, so "True" or "1" is refused too.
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
        // For a type not listed, such as a double or a bool, ok stays false and the value is
        // refused rather than converted.
        if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
            || value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::QString) {
            const qlonglong wide = value.toLongLong(&ok);
            // The range is checked at 64 bits, before narrowing: 4294967297 would narrow to 1 and
            // pass for a span, but here it fails and the narrowed number is not used.
            ok = ok && wide >= low && wide <= high;
            number = static_cast<int>(wide);
        }
        if (ok)
            into = number;
        else
            Complain(key, "not a whole number from " + QString::number(low) + " to " + QString::number(high));
    }
    // An empty text is accepted as a value. The QChar() in the test below is the null character,
    // refused like a line feed.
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
    void Window(const char* key, std::optional<Remembered::Window>& into)
    {
        const QString prefix = QString::fromLatin1(key) + QLatin1Char('/');
        const QVariant geometry = values_.value(prefix + QLatin1String("geometry"));
        // Without a geometry the open flag is not looked at, and the window stays unset with no
        // complaint.
        if (!geometry.isValid())
            return;
        // Another type gives a null rectangle, whose width and height are 0, so the size test
        // refuses it.
        const QRect rect = geometry.typeId() == QMetaType::QRect ? geometry.toRect() : QRect();
        const bool sane = rect.width() >= 1 && rect.height() >= 1 && std::abs(rect.x()) <= kMaxWindowPlace
            && std::abs(rect.y()) <= kMaxWindowPlace;
        if (!sane) {
            Complain((prefix + QLatin1String("geometry")).toLatin1().constData(), "not a window's place");
            return;
        }
        // A place out of range refuses the window, but a size is only cut: 20000 by 600 becomes
        // 16384 by 600 with the same top left.
        Remembered::Window window;
        // A size beyond any screen is cut down here; the screen it lands on
        // cuts it further.
        window.geometry = QRect(rect.topLeft(), rect.size().boundedTo(QSize(kMaxWindowSide, kMaxWindowSide)));
        // A missing or unusable flag leaves the window closed, and its geometry is still used.
        Bool((prefix + QLatin1String("open")).toLatin1().constData(), window.open);
        into = window;
    }

private:
    void Complain(const char* key, const QString& why)
    {
        if (complaints_)
            complaints_->push_back(QString::fromLatin1(key) + QLatin1String(": ") + why);
    }

    // Held by reference, so the map must outlive the Reader.
    const QVariantMap& values_;
    QStringList* complaints_;
};

}  // namespace

Remembered ReadRemembered(const QVariantMap& values, QStringList* complaints)
{
    Remembered remembered;
    Reader read(values, complaints);
    // A false flag does not stop the reading; the caller has to look at it, as Recall does.
    read.Bool(key::kRemember, remembered.remember);
    read.Text(key::kPort, remembered.port);
    read.Window(key::kJournal, remembered.journal);
    read.Window(key::kAzimuth, remembered.azimuth);
    read.Window(key::kMain, remembered.main);
    read.Bool(key::kShowTimes, remembered.showTimes);
    read.Bool(key::kShowMeanings, remembered.showMeanings);
    read.Bool(key::kReconnect, remembered.reconnect);
    using Limits = reception::FaultLimits;
    read.Int(key::kStepTolerance, Limits::kLeastStepTolerance, Limits::kMostStepTolerance, remembered.stepTolerance);
    read.Int(key::kGapLimitMs, Limits::kLeastGapLimitMs, Limits::kMostGapLimitMs, remembered.gapLimitMs);
    // The span counts from 0, so with kSpans at 3 it may be 0, 1 or 2.
    read.Int(key::kSpan, 0, kSpans - 1, remembered.span);
    read.Text(key::kSaveFolder, remembered.saveFolder);
    read.Text(key::kCaptureFolder, remembered.captureFolder);
    // One text, the names a space apart: no such name holds a space.
    QString served;
    read.Text(key::kServedPorts, served);
    // Of ten names the first eight stay, which are the newest. A missing key or a doubled space
    // adds no empty name.
    remembered.servedPorts = served.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, kServedPortsKept);
    return remembered;
}

QVariantMap StoredValues(const Remembered& remembered)
{
    QVariantMap values;
    const auto put = [&values](const char* name, const QVariant& value) { values.insert(QLatin1String(name), value); };
    put(key::kRemember, remembered.remember);
    put(key::kPort, remembered.port);
    // An unset window writes neither key, and Reader::Window gives it back as unset.
    const auto window = [&values](const char* name, const std::optional<Remembered::Window>& window) {
        if (!window)
            return;
        values.insert(QLatin1String(name) + QLatin1String("/geometry"), window->geometry);
        values.insert(QLatin1String(name) + QLatin1String("/open"), window->open);
    };
    window(key::kJournal, remembered.journal);
    window(key::kAzimuth, remembered.azimuth);
    window(key::kMain, remembered.main);
    put(key::kShowTimes, remembered.showTimes);
    put(key::kShowMeanings, remembered.showMeanings);
    put(key::kReconnect, remembered.reconnect);
    put(key::kStepTolerance, remembered.stepTolerance);
    put(key::kGapLimitMs, remembered.gapLimitMs);
    put(key::kSpan, remembered.span);
    put(key::kSaveFolder, remembered.saveFolder);
    put(key::kCaptureFolder, remembered.captureFolder);
    // Leaving the key out loses nothing, since a missing one is read back as an empty list.
    if (!remembered.servedPorts.isEmpty())
        put(key::kServedPorts, remembered.servedPorts.join(QLatin1Char(' ')));
    return values;
}

}  // namespace morvenal::app
