#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/LinkControl.h"
#include "reception/ChunkStore.h"
#include "ui/common/ErrorReporter.h"
#include "ui/common/FrameClock.h"
#include "ui/common/MessageBoxes.h"

class QComboBox;
class QLabel;
class QStatusBar;
class QTableWidget;
class QTimer;
class QMenu;
namespace morvenal::ui {
class LogView;
}  // namespace morvenal::ui

// The main window: port selector, log, readout table and status bar.  It is
// made by the program it belongs to (app::Monitor), which hands it what it
// shows (the ports and the one chosen, whether the link holds, the
// readout's two values, the log) and what its events ask for.  Its event
// methods are thin calls; every one of them passes through Guarded(), which
// shows what escapes in the error box.
class TForm1 : public QWidget {
public:
    // What the window's events and entries ask of the program.
    struct Asks {
        // FormCreate's part after the start-up box: the scan and the first
        // port.
        std::function<void()> bringUpLink;
        // lcomChange: the port switch to the selector's text as it stands.
        std::function<void(const std::string& name)> switchPort;
        // The list is about to drop down: it follows what is plugged in.
        std::function<void()> refreshPorts;
        std::function<void()> showAzimuth;
        std::function<void()> showLog;
        std::function<void()> showFind;
        std::function<void()> startCapture;
        std::function<void()> stopCapture;
        std::function<void(bool on)> setReconnecting;
        // Without it, "Запоминать настройки" is off.
        std::function<void(bool on)> setRemembering;
        // The window was moved: its place is among what is remembered.
        std::function<void()> moved;
    };
    // How the log menu's switches stand as it opens.
    struct MenuState {
        bool capturing = false;
        bool reconnecting = true;
        bool remembering = false;
    };

    TForm1(morvenal::ui::MessageBoxes& boxes, morvenal::ui::ErrorReporter& errors, morvenal::ui::FrameClock& clock,
           QWidget* parent = nullptr);
    ~TForm1() override;

    void SetAsks(Asks asks) { asks_ = std::move(asks); }
    void SetMenuState(std::function<MenuState()> state) { menuState_ = std::move(state); }
    // The status poll begins, then FormCreate.
    void Start();

    void FormCreate();
    void lcomChange();
    void Timer1Timer();

    // ---- What it shows ------------------------------------------------------
    // The selector's list and text; no switch follows.
    void ShowPorts(const std::vector<morvenal::link::LinkControl::ListedPort>& ports, const std::string& chosen);
    // Whether the link holds; the status bar says so at its next tick.
    void ShowLink(bool connected) { portConnected_ = connected; }
    bool PortConnected() const { return portConnected_; }
    // The readout's rows; only what changed is repainted.
    void ShowReadout(const std::string& code, const std::string& count);
    // The log starts anew in this store.
    void ShowStore(std::shared_ptr<const morvenal::reception::ChunkStore> store);
    // The frame: the log catches up with its store.
    void SyncLog();

    // Nothing may unwind through Qt's event loop: what escapes a handler is
    // shown in the error box.
    template <typename Handler>
    void Guarded(Handler&& handler)
    {
        errors_.Guarded(std::forward<Handler>(handler));
    }

    morvenal::ui::LogView* txt1;
    QComboBox* lcom;
    QStatusBar* StatusBar1;
    QTableWidget* list;
    QTimer* Timer1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The window's parts, each made on its own; ConnectEvents wires them.
    void SetUpWindow();
    morvenal::ui::LogView* MakeLog();
    QComboBox* MakePortSelector();
    QTableWidget* MakeReadout();
    QStatusBar* MakeStatusBar();
    QTimer* MakeTimer();
    void ConnectEvents();
    // The window's entries in the log's context menu.
    void AddLogMenuEntries(QMenu& menu);
    // How the link reads on the status bar, and which panel says it.
    static constexpr int kLinkPanel = 0;
    void SetPanelText(int panel, const QString& text);
    static void Ask(const std::function<void()>& ask)
    {
        if (ask)
            ask();
    }

    morvenal::ui::MessageBoxes& boxes_;
    morvenal::ui::ErrorReporter& errors_;
    morvenal::ui::FrameClock& clock_;
    Asks asks_;
    std::function<MenuState()> menuState_;
    QLabel* panels_[2];
    bool portConnected_ = false;
};
