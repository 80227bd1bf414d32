/*
 * Turns a map of settings into INI text and back. Writing files each key under the section before
 * its last slash, renders its value by type and escapes free text; reading walks the lines,
 * remembers the current section, undoes quotes and escapes, and only then looks for the "@" forms.
 * The two directions must stay in step: a change to what is escaped, quoted or prefixed on one
 * side needs its counterpart on the other. Numbers and booleans come back as text, so the caller
 * converts them.
 */
#include "app/IniText.h"

#include <QMap>
#include <QRect>
#include <QStringList>

namespace morvenal::app {

namespace {

const QString kGeneral = QStringLiteral("General");

bool IsHexDigit(QChar ch)
{
    return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))
        || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'));
}

// The "@" is doubled before anything else, so that ValueOf can tell a plain text from a typed
// form. Quotes are only added at the end, because a character that calls for them may come late in
// the text.
QString Escaped(QString text)
{
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    bool quote = !text.isEmpty() && (text.front() == QLatin1Char(' ') || text.back() == QLatin1Char(' '));
    QString out;
    // A character written as \x and hex digits is read until the digits
    // end: a hex digit after one is written so too.
    bool hexBefore = false;
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        // Escape (0x1B) followed by "b" becomes \x1b\x62: a bare "b" would be read as a third
        // digit.
        const bool hex = unit < 0x20 || unit == 0x7F || (hexBefore && IsHexDigit(ch));
        hexBefore = false;
        switch (unit) {
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        // A separator is written as it is and only makes the whole text quoted; unquoted, a comma
        // would split the value into a list on reading.
        case u';':
        case u',':
        case u'=':
            quote = true;
            break;
        default:
            break;
        }
        if (hex) {
            out += QLatin1String("\\x") + QString::number(unit, 16);
            hexBefore = true;
        } else {
            out += ch;
        }
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

QString ValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toString();
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    default:
        return Escaped(value.toString());
    }
}

// A value as it stands after "=": texts, quoted or not, separated by
// commas (a list); nothing when a quote is left open or an escape broken.
std::optional<QStringList> Unescaped(const QString& raw)
{
    QStringList texts;
    QString text;
    bool quoted = false;
    // Spaces around a text are the file's, not the value's, but for those
    // quoted or escaped: text up to kept is the value's own.
    qsizetype kept = 0;
    // Ends one text of the list: trailing spaces go, but never below kept. From "a , b" come "a"
    // and "b", while a space inside quotes stays.
    const auto finish = [&] {
        while (text.size() > kept && text.back() == QLatin1Char(' '))
            text.chop(1);
        texts.push_back(text);
        text.clear();
        kept = 0;
    };
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = raw[i];
        // A quote only switches the mode and is not part of the text. An escaped quote doesn't get
        // here, since the step after a backslash consumes it.
        if (ch == QLatin1Char('"')) {
            quoted = !quoted;
            kept = text.size();
            continue;
        }
        // Only a backslash, inside quotes or outside, gets past these branches to the escape
        // decoding below.
        if (quoted) {
            if (ch != QLatin1Char('\\')) {
                text += ch;
                kept = text.size();
                continue;
            }
        } else if (ch == QLatin1Char(',')) {
            finish();
            continue;
        } else if (ch == QLatin1Char(' ') && text.isEmpty()) {
            continue;
        } else if (ch != QLatin1Char('\\')) {
            text += ch;
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the line escapes
        // nothing and fails the value.
        if (++i >= n)
            return std::nullopt;
        const QChar next = raw[i];
        switch (next.unicode()) {
        case u'n':
            text += QLatin1Char('\n');
            break;
        case u'r':
            text += QLatin1Char('\r');
            break;
        case u't':
            text += QLatin1Char('\t');
            break;
        case u'a':
            text += QLatin1Char('\a');
            break;
        case u'b':
            text += QLatin1Char('\b');
            break;
        case u'f':
            text += QLatin1Char('\f');
            break;
        case u'v':
            text += QLatin1Char('\v');
            break;
        case u'x': {
            char32_t code = 0;
            qsizetype digits = 0;
            // Eight hex digits fill the 32 bits of code, so the limit keeps it from overflowing
            // before the range check.
            while (i + 1 < n && IsHexDigit(raw[i + 1]) && digits < 8) {
                code = code * 16 + static_cast<char32_t>(QString(raw[++i]).toUInt(nullptr, 16));
                ++digits;
            }
            // Half of a surrogate pair is no character: written back, it
            // would not read the same.
            if (digits == 0 || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF))
                return std::nullopt;
            text += QChar(static_cast<char16_t>(code));
            break;
        }
        default:
            if (next >= QLatin1Char('0') && next <= QLatin1Char('7')) {
                char16_t code = static_cast<char16_t>(next.unicode() - u'0');
                // Octal digits are taken while code is below 0x1000, so the largest result is
                // 0xFFF * 8 + 7 = 0x7FFF, which fits and lies below the surrogates. \101 gives 1,
                // 8, then 65, an "A".
                while (i + 1 < n && raw[i + 1] >= QLatin1Char('0') && raw[i + 1] <= QLatin1Char('7') && code < 0x1000)
                    code = static_cast<char16_t>(code * 8 + (raw[++i].unicode() - u'0'));
                text += QChar(code);
            } else {
                // \\, \", \' and \? stand for themselves.
                text += next;
            }
        }
        kept = text.size();
    }
    if (quoted)
        return std::nullopt;
    // Runs even for an empty value, so a successful result holds at least one text.
    finish();
    return texts;
}

QVariant ValueOf(const QString& text)
{
    // Must come before the other "@" tests: a text that merely looks like a rectangle was written
    // with "@@" and loses one here.
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    if (text.startsWith(QLatin1String("@Rect(")) && text.endsWith(QLatin1Char(')'))) {
        // "@Rect(" takes six characters and the closing bracket one, hence size - 7: "@Rect(40 60
        // 640 420)" leaves "40 60 640 420". Unless that gives exactly four integers, the text
        // falls through to the bytes below.
        const QStringList parts = text.mid(6, text.size() - 7).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = parts.size() == 4;
        int v[4] = {};
        for (qsizetype i = 0; ok && i < 4; ++i)
            v[i] = parts[i].toInt(&ok);
        if (ok)
            return QRect(v[0], v[1], v[2], v[3]);
    }
    // Any other of QSettings' own forms (@Variant, @ByteArray, ...) is no
    // value of ours: kept as bytes, which no setting takes.
    if (text.startsWith(QLatin1Char('@')))
        return text.toUtf8();
    return text;
}

}  // namespace

QByteArray IniText(const QVariantMap& values)
{
    // Both maps are sorted by key, so equal settings give the same text whatever order they were
    // set in.
    QMap<QString, QStringList> sections;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        // Key "a/b/c" becomes name "c" in section "a/b"; without a slash the index is -1, and
        // mid(0) keeps the whole key.
        const qsizetype slash = value.key().lastIndexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? kGeneral : value.key().left(slash);
        sections[section].push_back(value.key().mid(slash + 1) + QLatin1Char('=') + ValueText(value.value()));
    }
    QString text;
    const auto write = [&text](const QString& name, const QStringList& lines) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + name + QLatin1String("]\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    };
    if (sections.contains(kGeneral))
        write(kGeneral, sections.value(kGeneral));
    for (auto section = sections.cbegin(); section != sections.cend(); ++section)
        if (section.key() != kGeneral)
            write(section.key(), section.value());
    return text.toUtf8();
}

// One malformed line rejects the whole text, so the caller never gets half of the settings. Empty
// input is no failure and gives an empty map; of two equal keys the later wins.
std::optional<QVariantMap> ReadIniText(const QByteArray& bytes)
{
    QVariantMap values;
    QString section;
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']')))
                return std::nullopt;
            section = trimmed.mid(1, trimmed.size() - 2);
            // Keys of this section carry no prefix in the map, just like lines that stand before
            // any header.
            if (section == kGeneral)
                section.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first "=" splits the line, so later ones belong to the value. A missing "=" (-1) and
        // one with nothing before it (0) both fail here; a name of spaces alone fails below.
        if (equals <= 0)
            return std::nullopt;
        const QString name = line.left(equals).trimmed();
        const std::optional<QStringList> texts = Unescaped(line.mid(equals + 1));
        if (name.isEmpty() || !texts)
            return std::nullopt;
        const QString key = section.isEmpty() ? name : section + QLatin1Char('/') + name;
        // A single text may be a rectangle or another "@" form; several become a string list, with
        // their "@" prefixes left as read.
        values.insert(key, texts->size() == 1 ? ValueOf(texts->front()) : QVariant(*texts));
    }
    return values;
}

}  // namespace morvenal::app
