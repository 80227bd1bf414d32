#pragma once

// The standard error box for whatever escapes a handler, shown in one place:
// the error's own text in the box, the device and the system's reason in its
// details, and the same on the terminal.  Nothing unwinds through Qt's event
// loop: every handler that may throw runs through Guarded().

#include <QString>

#include <exception>
#include <functional>
#include <string>

#include "ui/common/MessageBoxes.h"

class QWidget;

namespace morvenal::ui {

class ErrorReporter {
public:
    explicit ErrorReporter(MessageBoxes& boxes) : boxes_(boxes) {}

    // The window the boxes belong to.
    void SetOwner(QWidget* owner) { owner_ = owner; }
    // What the first box after the start tells besides its error (which
    // ports were found and refused, and what helps), a line each; asked
    // once, when that box comes.
    void SetFirstAdvice(std::function<std::string()> advice) { firstAdvice_ = std::move(advice); }

    template <typename Handler>
    void Guarded(Handler&& handler)
    {
        try {
            handler();
        } catch (const std::exception& error) {
            Show(error);
        }
    }
    // The box for an error, with its details.
    void Show(const std::exception& error);
    // The box with message, and line on the terminal, with the lines of more
    // after it.
    void Report(const std::string& line, const QString& message, const QString& details = {},
                const std::string& more = {});

private:
    MessageBoxes& boxes_;
    QWidget* owner_ = nullptr;
    std::function<std::string()> firstAdvice_;
    bool advised_ = false;
};

}  // namespace morvenal::ui
