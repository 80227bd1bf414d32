#pragma once

#include <QWidget>

#include <exception>
#include <memory>

#include "FramePacer.h"
#include "link/LinkControl.h"
#include "MessageBoxes.h"
#include "reception/Run.h"

class QComboBox;
class QDateTime;
class QLabel;
class QStatusBar;
class QTableWidget;
class QTimer;
class QMenu;
namespace morvenal::ui {
class AzimuthWindow;
class LogView;
class LogWindow;
}

// The main window: port selector, log, readout table and status bar.  Its
// event methods are thin calls into reception and link control; every one of
// them passes through Guarded(), which shows what escapes in the error box.
// What the run received lives in its reception::Run; the window and the tool
// window only show it.
class TForm1 : public QWidget, private morvenal::link::PortSelector, private morvenal::link::LinkLog {
public:
    // Runs FormCreate before returning: the start-up box, then the link.
    explicit TForm1(morvenal::ui::MessageBoxes& boxes, morvenal::link::PortNameMap names = morvenal::link::PortNameMap(),
                    morvenal::link::SystemView system = morvenal::link::SystemView(), QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate();
    void lcomChange();
    void Timer1Timer();
    void ComPortRxChar(morvenal::link::TBComPort* Sender, int Count);

    bool PortConnected() const { return link_.PortConnected(); }
    // Everything received since the start.
    const morvenal::reception::Run& Reception() const { return run_; }

    // The tool window "Азимут", made when first asked for; the health it
    // shows is kept for every chunk from the start, shown or not.
    void ShowAzimuth();
    morvenal::ui::AzimuthWindow* AzimuthTool() const { return azimuthWindow_; }
    // The window "Журнал", made when first asked for: the same log, with
    // times, find, faults and a move to a time.  ShowFind opens it with its
    // find bar, as Ctrl+F does in any of the program's windows.
    void ShowLog();
    void ShowFind();
    morvenal::ui::LogWindow* LogTool() const { return logWindow_.get(); }

    // The capture to file: every chunk as it comes, with its time.
    // "Записывать в файл..." asks for the file with the chooser; a test
    // puts its own in.
    void SetCaptureFileChooser(std::function<QString(QWidget*, const QString&)> chooser);
    void StartCapture(const QString& path);
    void StopCapture();
    bool Capturing() const { return run_.Capturing(); }
    // When a capture began, as its first line says: "2026-12-15T18:44:20.123+00:00".
    static QString CaptureBeganText(const QDateTime& when);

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

    template <typename Handler>
    void Guarded(Handler&& handler);
    void ShowError(const std::exception& error);
    // The error box with message, and line on stderr.
    void ReportError(const std::string& line, const QString& message, const QString& details = {});
    // The window's frame: what the port has waiting is handed over, then
    // the log and the readout are drawn, all in the one wake-up.
    void Frame();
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
    // morvenal::link::LinkLog
    void ClearLog() override;
    // How the link reads on the status bar, and which panel says it.
    static constexpr int kLinkPanel = 0;
    void SetPanelText(int panel, const QString& text);

    morvenal::ui::MessageBoxes& boxes_;
    QLabel* panels_[2];
    // The one clock for reception and drawing.
    morvenal::ui::FramePacer frame_{this, [this] { Frame(); }};
    // Whether an error box has told of the ports the start-up scan refused.
    bool toldRefusals_ = false;
    // The count the readout shows; it moves with every chunk.
    std::int64_t shownCount_ = -1;
    // Declared before the link: the port, going first, delivers nothing to a
    // run that has gone.
    morvenal::reception::Run run_;
    morvenal::ui::AzimuthWindow* azimuthWindow_ = nullptr;
    // A window of its own, with a taskbar button: not a child of this one.
    std::unique_ptr<morvenal::ui::LogWindow> logWindow_;
    std::function<QString(QWidget*, const QString&)> chooseCaptureFile_;
    morvenal::link::LinkControl link_;
};
