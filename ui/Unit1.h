#pragma once

#include <QWidget>

#include <exception>

#include "FramePacer.h"
#include "LinkControl.h"
#include "MessageBoxes.h"
#include "Receiver.h"

class QComboBox;
class QLabel;
class QStatusBar;
class QTableWidget;
class QTimer;
namespace ui {
class LogView;
}

// The main window: port selector, log, readout table and status bar.  Its
// event methods are thin calls into reception and link control; every one of
// them passes through Guarded(), which shows what escapes in the error box.
class TForm1 : public QWidget,
               private comlink::PortSelector,
               private comlink::LinkLog,
               private comlink::StatusPanels,
               private reception::ReceiveOutputs {
public:
    // Runs FormCreate before returning: the start-up box, then the link.
    explicit TForm1(ui::MessageBoxes& boxes, comlink::PortNameMap names = comlink::PortNameMap(),
                    comlink::KernelView kernel = comlink::KernelView(), QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate();
    void lcomChange();
    void Timer1Timer();
    void ComPortRxChar(comlink::TBComPort* Sender, int Count);

    // The window's font, which its parts share.
    static QFont WindowFont();

    bool PortConnected() const { return link_.PortConnected(); }
    const reception::Receiver& Reception() const { return receiver_; }

    ui::LogView* txt1;
    QComboBox* lcom;
    QStatusBar* StatusBar1;
    QTableWidget* list;
    QTimer* Timer1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    template <typename Handler>
    void Guarded(Handler&& handler);
    void ShowError(const std::exception& error);
    // Readout values wait here for the next frame.
    void ShowReadout();

    // comlink::PortSelector
    void ClearItemsAndText() override;
    void AddItem(const std::string& name, const std::string& description) override;
    std::vector<std::string> Items() const override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    // comlink::LinkLog
    void ClearLog() override;
    // comlink::StatusPanels
    void SetPanelText(int panel, const std::string& text) override;
    // reception::ReceiveOutputs
    void AppendLogLine(reception::ChunkView chunk) override;
    void SetCountText(const std::string& text) override;
    void SetCodeText(const std::string& text) override;

    ui::MessageBoxes& boxes_;
    QLabel* panels_[2];
    ui::FramePacer readoutPacer_{this, [this] { ShowReadout(); }};
    std::string pendingCount_;
    std::string pendingCode_;
    reception::Receiver receiver_;
    comlink::LinkControl link_;
};
