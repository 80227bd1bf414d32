// Whatever the remembered settings' file holds (a hand edit gone wrong, a
// disk's damage, another program's file in its place): it is read without
// a crash, what cannot be used gives its default, and what is written back
// of it is read again as the same.

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/IniText.h"
#include "app/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    const std::optional<QVariantMap> values = morvenal::app::ReadIniText(text);
    if (!values)
        return 0;
    QStringList complaints;
    const morvenal::app::Remembered remembered = morvenal::app::ReadRemembered(*values, &complaints);
    // What would be kept of it comes back as it was.
    const std::optional<QVariantMap> again = morvenal::app::ReadIniText(
        morvenal::app::IniText(morvenal::app::StoredValues(remembered)));
    if (!again || !(morvenal::app::ReadRemembered(*again, nullptr) == remembered))
        std::abort();
    return 0;
}
