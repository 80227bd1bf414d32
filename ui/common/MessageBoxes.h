#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace morvenal::ui {

// The two boxes the window shows.  The window talks to them through this
// seam so that its logic can run in tests without waiting on a modal box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // The start-up box; returns when the user has closed it.
    virtual void ShowStartup(QWidget* owner) = 0;
    // The standard error box for an error that escaped an event handler.
    // Its text is the message alone; details, when there are any, are what
    // the box shows under "Show Details...": the device, the system's
    // reason, what helps.
    virtual void ShowError(QWidget* owner, const QString& message, const QString& details) = 0;
};

class ModalMessageBoxes final : public MessageBoxes {
public:
    void ShowStartup(QWidget* owner) override;
    void ShowError(QWidget* owner, const QString& message, const QString& details) override;
};

std::unique_ptr<QMessageBox> MakeStartupBox(QWidget* owner);
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* owner, const QString& message, const QString& details = {});

// A message gains a full stop when its last character sorts after '.'
// (letters and digits do; ')' and '!' do not).
QString WithFullStop(const QString& message);

// The executable's file name cut at its first dot, every letter after the
// first in lower case.
QString ApplicationTitle(const QString& executablePath);

}  // namespace morvenal::ui
