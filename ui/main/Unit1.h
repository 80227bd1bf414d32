#pragma once

#include <QWidget>

#include <exception>
#include <memory>

#include "link/LinkControl.h"
#include "ui/common/FrameClock.h"
#include "ui/common/MessageBoxes.h"
#include "reception/Run.h"

class QComboBox;
class QLabel;
class QStatusBar;
class QTableWidget;
class QTimer;
class QMenu;
namespace morvenal::ui {
class AzimuthWindow;
class LogView;
class LogWindow;
}  // namespace morvenal::ui

// The main window: port selector, log, readout table and status bar.  It is
// made, and handed the run, the frame clock and the link control, by the
// program it belongs to (app::Monitor), which owns them.  Its event methods
// are thin calls into reception and link control; every one of them passes
// through Guarded(), which shows what escapes in the error box.  It makes
// the windows "Журнал" and "Азимут" when first asked for, and hands each
// the part of the run it shows.
class TForm1 : public QWidget, private morvenal::link::PortSelector {
public:
    TForm1(morvenal::ui::MessageBoxes& boxes, morvenal::ui::FrameClock& clock, morvenal::reception::Run& run,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // What link control writes the ports to.
    morvenal::link::PortSelector& Selector() { return *this; }
    // The link control the window's events switch and ask; before Start.
    void Attach(morvenal::link::LinkControl& link) { link_ = &link; }
    // The status poll begins, then FormCreate: the start-up box, the scan
    // and the first port, or port when the scan lists it.
    void Start(const std::string& port = {});

    void FormCreate();
    void lcomChange();
    void Timer1Timer();

    // The frame: the readout and the logs catch up with what the run holds.
    void DrawFrame();
    // The log starts anew in this store: both views show it.
    void ShowStore(std::shared_ptr<const morvenal::reception::ChunkStore> store);

    bool PortConnected() const { return link_ && link_->PortConnected(); }
    // Everything received since the start.
    const morvenal::reception::Run& Reception() const { return run_; }

    // Nothing may unwind through Qt's event loop: what escapes a handler is
    // shown in the error box.
    template <typename Handler>
    void Guarded(Handler&& handler);

    // The tool window "Азимут", made when first asked for; the health it
    // shows is kept for every chunk from the start, shown or not.
    void ShowAzimuth();
    morvenal::ui::AzimuthWindow* AzimuthTool() const { return azimuthWindow_; }
    // The window, made if need be, not shown.
    morvenal::ui::AzimuthWindow& Azimuth();
    // The window "Журнал", made when first asked for: the same log, with
    // times, find, faults and a move to a time.  ShowFind opens it with its
    // find bar, as Ctrl+F does in any of the program's windows.
    void ShowLog();
    void ShowFind();
    morvenal::ui::LogWindow* LogTool() const { return logWindow_.get(); }
    morvenal::ui::LogWindow& Journal();

    // The log menu's "Запоминать настройки": whether settings are kept
    // between runs, and the switch.  Without them set, the entry is off.
    void SetRememberSwitch(std::function<bool()> on, std::function<void(bool)> turn);

    // The capture to file: every chunk as it comes, with its time.
    // "Записывать в файл..." asks for the file with the chooser; a test
    // puts its own in.
    void SetCaptureFileChooser(std::function<QString(QWidget*, const QString&)> chooser);
    void StartCapture(const QString& path);
    void StopCapture();
    bool Capturing() const { return run_.Capturing(); }

    morvenal::ui::LogView* txt1;
    QComboBox* lcom;
    QStatusBar* StatusBar1;
    QTableWidget* list;
    QTimer* Timer1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's parts, each made on its own; ConnectEvents wires them.
    void SetUpWindow();
    morvenal::ui::LogView* MakeLog();
    QComboBox* MakePortSelector();
    QTableWidget* MakeReadout();
    QStatusBar* MakeStatusBar();
    QTimer* MakeTimer();
    void ConnectEvents();

    void ShowError(const std::exception& error);
    // The error box with message, and line on stderr, with the lines of more
    // after it.
    void ReportError(const std::string& line, const QString& message, const QString& details = {},
                     const std::string& more = {});
    // The readout's rows, when the run has received since they were shown.
    void ShowReadout();
    // The window's entries in the log's context menu.
    void AddLogMenuEntries(QMenu& menu);
    void AskAndStartCapture();
    // The capture's "#" line for the port now selected.
    void NoteCapturedPort();
    std::string PortState() const;

    // morvenal::link::PortSelector
    void ClearItemsAndText() override;
    void AddItem(const std::string& name, const std::string& description) override;
    std::vector<std::string> Items() const override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    // How the link reads on the status bar, and which panel says it.
    static constexpr int kLinkPanel = 0;
    void SetPanelText(int panel, const QString& text);

    morvenal::ui::MessageBoxes& boxes_;
    morvenal::ui::FrameClock& clock_;
    morvenal::reception::Run& run_;
    morvenal::link::LinkControl* link_ = nullptr;
    QLabel* panels_[2];
    // Whether an error box has told of the ports the start-up scan refused.
    bool toldRefusals_ = false;
    // The count the readout shows; it moves with every chunk.
    std::int64_t shownCount_ = -1;
    // The readout is drawn ten times a second at most: a count that moves
    // faster is read no better, and each repaint of a table's cells costs
    // as much as the log's.
    morvenal::ui::FrameTick readout_;
    morvenal::ui::AzimuthWindow* azimuthWindow_ = nullptr;
    // A window of its own, with a taskbar button: not a child of this one.
    std::unique_ptr<morvenal::ui::LogWindow> logWindow_;
    std::function<QString(QWidget*, const QString&)> chooseCaptureFile_;
    std::function<bool()> remembering_;
    std::function<void(bool)> turnRemembering_;
    std::string startPort_;
};

template <typename Handler>
void TForm1::Guarded(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowError(error);
    }
}
