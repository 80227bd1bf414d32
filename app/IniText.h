#pragma once

// The settings file's text, read and written here rather than by QSettings,
// whose caches are statics that a writer thread still at a stalled disk at
// the end would outlive.  The form is the one QSettings writes for an INI
// file, so that a file kept by an earlier version reads the same:
//
//   [General]
//   port=COM5
//   remember=true
//
//   [journal]
//   geometry=@Rect(40 60 640 420)
//
// A key "group/name" stands in the section [group], the others in
// [General]; a text with a comma, a semicolon, an equals sign or spaces at
// its ends is quoted; a backslash, a quote and control characters are
// escaped (\n, \x1b); a text that begins with "@" gains a second one.  Read
// back, every value is text but a rectangle.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace morvenal::app {

QByteArray IniText(const QVariantMap& values);
// What the text holds, or nothing when a line of it is no setting.
std::optional<QVariantMap> ReadIniText(const QByteArray& text);

}  // namespace morvenal::app
