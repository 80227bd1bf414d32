#include "ui/logview/LogMimeData.h"

#include <cstring>
#include <new>

#include "base/TwoHalves.h"

namespace morvenal::ui {

namespace {

const QString kPlainText = QStringLiteral("text/plain");

constexpr std::size_t kSlice = std::size_t{1} << 20;

// The text of [from, to) written at out, which has room for exactly it: a
// part line at either end as it reads, the whole lines between straight
// from the source.
void WriteText(const std::shared_ptr<const LineSource>& source, TextPos from, TextPos to, char* out)
{
    const auto piece = [&](TextPos a, TextPos b) {
        TextReader reader(source, a, b);
        std::string slice;
        while (!reader.AtEnd()) {
            slice.clear();
            reader.Next(slice, kSlice);
            std::memcpy(out, slice.data(), slice.size());
            out += slice.size();
        }
    };
    if (from.line == to.line) {
        piece(from, to);
        return;
    }
    if (from.column > 0) {
        piece(from, {from.line + 1, 0});
        from = {from.line + 1, 0};
    }
    out = source->WriteLines(from.line, to.line, out);
    piece({to.line, 0}, to);
}

}  // namespace

QByteArray MakeUtf8(std::shared_ptr<const LineSource> source, TextPos from, TextPos to)
{
    // The log's hex is one byte a character, so where each line's text
    // begins is known before it is made: a large selection is made in two
    // halves at once, on two cores, and a paste of a week's selection holds
    // the window half as long.
    if (source->OneBytePerCharacter()) {
        // A line's text is written in about ten nanoseconds.
        constexpr std::uint64_t kNsPerLine = 10;
        const std::uint64_t start = OffsetOf(*source, from);
        QByteArray text(static_cast<qsizetype>(OffsetOf(*source, to) - start), Qt::Uninitialized);
        base::TwoHalves(from.line, to.line, kNsPerLine, [&](std::uint64_t first, std::uint64_t last) {
            const TextPos a = first == from.line ? from : TextPos{first, 0};
            const TextPos b = last == to.line ? to : TextPos{last, 0};
            WriteText(source, a, b, text.data() + (OffsetOf(*source, a) - start));
            return true;
        });
        return text;
    }
    TextReader reader(std::move(source), from, to);
    QByteArray text;
    // Characters: a little short for the Cyrillic of the text before the
    // first chunk, or of the lines' meanings.
    text.reserve(static_cast<qsizetype>(reader.Size()));
    std::string slice;
    while (!reader.AtEnd()) {
        slice.clear();
        reader.Next(slice, kSlice);
        text.append(slice.data(), static_cast<qsizetype>(slice.size()));
    }
    return text;
}

LogMimeData::LogMimeData(std::shared_ptr<const LineSource> source, TextPos from, TextPos to,
                         std::function<void(const QString&)> onError)
    : source_(std::move(source)),
      from_(from),
      to_(to),
      onError_(std::move(onError))
{
}

QStringList LogMimeData::formats() const
{
    return {kPlainText};
}

bool LogMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == kPlainText;
}

QVariant LogMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != kPlainText || failed_)
        return {};
    if (!made_) {
        try {
            utf8_ = MakeUtf8(source_, from_, to_);
        } catch (const std::bad_alloc&) {
            utf8_ = QByteArray();
            failed_ = true;
            if (onError_)
                onError_(QStringLiteral("Выделенный текст слишком велик, чтобы его скопировать: не хватает памяти"));
            return {};
        }
        made_ = true;
    }
    // Another program is handed the bytes as they are; a QString is for
    // this program's own use, and not kept.
    if (type.id() == QMetaType::QByteArray)
        return utf8_;
    return QString::fromUtf8(utf8_);
}

}  // namespace morvenal::ui
