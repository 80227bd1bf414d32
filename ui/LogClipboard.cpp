/*
 * Offers a stretch of the log as plain text that is put together only when someone asks for it.
 * Naming the format reads nothing; the first retrieveData runs MakeText and keeps the text for
 * later requests. The shared pointer keeps the source alive until then.
 */
#include "LogClipboard.h"

#include <new>

namespace morvenal::ui {

namespace {

const QString kPlainText = QStringLiteral("text/plain");

}  // namespace

QString MakeText(std::shared_ptr<const LineSource> source, TextPos from, TextPos to)
{
    TextReader reader(std::move(source), from, to);
    QString text;
    // Reserved in one go, so a text too large for memory tends to fail here, before the reading
    // starts.
    text.reserve(static_cast<qsizetype>(reader.Size()));
    std::string slice;
    while (!reader.AtEnd()) {
        slice.clear();
        reader.Next(slice, std::size_t{1} << 20);
        text += FromUtf8(slice);
    }
    return text;
}

LogMimeData::LogMimeData(std::shared_ptr<const LineSource> source, TextPos from, TextPos to,
                         std::function<void(const QString&)> onError)
    : source_(std::move(source)), from_(from), to_(to), onError_(std::move(onError))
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
            text_ = MakeText(source_, from_, to_);
        } catch (const std::bad_alloc&) {
            text_ = QString();
            // Remembered, so that repeated requests return nothing at once and the message appears
            // only once.
            failed_ = true;
            if (onError_)
                onError_(QStringLiteral("Выделенный текст слишком велик, чтобы его скопировать: не хватает памяти"));
            return {};
        }
        made_ = true;
    }
    if (type.id() == QMetaType::QByteArray)
        return text_.toUtf8();
    return text_;
}

}  // namespace morvenal::ui
