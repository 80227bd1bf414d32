#pragma once

// The window over test ports, with its boxes recorded instead of shown.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Monitor.h"
#include "link/PortNames.h"
#include "ui/logview/LogView.h"
#include "ui/common/MessageBoxes.h"
#include "ui/main/Unit1.h"
#include "PtyFixture.h"

// Records the boxes instead of waiting on them; onStartup runs while the
// start-up box would be up.
struct FakeBoxes : morvenal::ui::MessageBoxes {
    void ShowStartup(QWidget*) override
    {
        shown.push_back("startup");
        if (onStartup)
            onStartup();
    }
    void ShowError(QWidget*, const QString& message, const QString& boxDetails) override
    {
        shown.push_back("error:" + message.toStdString());
        details.push_back(boxDetails.toStdString());
    }
    std::vector<std::string> shown;
    // Each error box's details, in the same order.
    std::vector<std::string> details;
    std::function<void()> onStartup;
};

inline QLabel* Panel(TForm1& form, int i)
{
    return form.StatusBar1->findChildren<QLabel*>().at(i);
}

inline QString LogText(TForm1& form)
{
    return form.txt1->toPlainText();
}

inline QString Row(TForm1& form, int row)
{
    return form.list->item(row - 1, 1)->text();
}

// Two free test ports, COM3 and COM7.
struct TwoPorts {
    TwoPorts()
    {
        dev.Link("ttyS2", com3.SlavePath());
        dev.Link("ttyUSB2", com7.SlavePath());
    }
    TempFolder dev;
    Pty com3, com7;
};

// The program over two free test ports, its boxes recorded.  Start() makes
// it, so a test can first say what happens while the start-up box is up.
class FormOnTwoPorts : public ::testing::Test {
protected:
    TForm1& Start(morvenal::link::SystemView system = morvenal::link::SystemView(),
                  morvenal::app::Monitor::Options options = {})
    {
        monitor_.emplace(boxes, morvenal::link::PortNameMap(ports.dev.Str()), std::move(system), std::move(options));
        return monitor_->Form();
    }
    morvenal::app::Monitor& Program() { return *monitor_; }
    // The program goes, as at its end.
    void End() { monitor_.reset(); }
    TwoPorts ports;
    FakeBoxes boxes;

private:
    std::optional<morvenal::app::Monitor> monitor_;
};

// The entry of a menu with that text, or nullptr.
inline QAction* MenuEntry(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}
