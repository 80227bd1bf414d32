#pragma once

#include <QMimeData>

#include <functional>
#include <memory>

#include "ui/logview/LineSource.h"

namespace morvenal::ui {

// A copy of part of the log for the clipboard.  It holds a snapshot and two
// positions; the text is made only when another program asks for it (a
// paste), so selecting and copying cost nothing at any length.  It is made
// once, as the UTF-8 another program is handed, and kept while the copy is
// on the clipboard; a QString is made from it only for whoever asks for one.
// A text too large for memory is reported through onError and gives
// nothing.
class LogMimeData : public QMimeData {
public:
    LogMimeData(std::shared_ptr<const LineSource> source, TextPos from, TextPos to,
                std::function<void(const QString&)> onError);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // Whether the text has been made yet.
    bool Made() const { return made_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::shared_ptr<const LineSource> source_;
    TextPos from_;
    TextPos to_;
    std::function<void(const QString&)> onError_;
    // Made at the first request and kept: a paste asks more than once.
    mutable QByteArray utf8_;
    mutable bool made_ = false;
    mutable bool failed_ = false;  // said once; not tried again
};

// The text between two positions as UTF-8, made a slice at a time straight
// into the one buffer it ends in.  Raises std::bad_alloc when it does not
// fit.
QByteArray MakeUtf8(std::shared_ptr<const LineSource> source, TextPos from, TextPos to);

}  // namespace morvenal::ui
