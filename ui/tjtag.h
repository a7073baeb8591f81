#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "port.h"
#include "recovery_link.h"
#include "recovery_view.h"

namespace Ui {
class Tjtag;
}
namespace skin {
class StatusPanel;
}

// The program's one window, built from tjtag.ui. It owns the serial port and
// the link to the receiver between the button presses; the handlers drive
// the link's stages and show their progress in the status bar.
class Tjtag : public QWidget, public protocol::RecoveryView {
    Q_OBJECT

public:
    // The status panels, by index.
    enum Panel { TitlePanel, ConnectionPanel, LabelPanel, StagePanel };

    explicit Tjtag(std::unique_ptr<serial::Port> port, QWidget* parent = nullptr);
    ~Tjtag() override;

    // RecoveryView
    int modelIndex() const override;
    std::string stageText() const override;
    void setStageText(const std::string& text) override;
    void processPendingMessages() override;

    // The text of the port box's selected item; empty while none is selected.
    // Typed text counts only by the item it names.
    QString portName() const;
    skin::StatusPanel* panel(int index) const;
    protocol::RecoveryLink& link() { return link_; }

signals:
    // The window became the program's active window. With one window that
    // happens once: coming back from another program or from a message box
    // is not a new activation of the program's window.
    void activated();

public slots:
    void CloseBtnClick();
    void FormActivate();
    void ConnectBtnClick();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runStages();
    void selectPortNamed(const QString& text);
    void showWarning(const QString& text);
    void showStage(const char* text);
    void showConnection(const char* text, QFrame::Shadow bevel);
    void setButtonsEnabled(bool enabled);

    std::unique_ptr<Ui::Tjtag> ui_;
    std::unique_ptr<serial::Port> port_;
    protocol::RecoveryLink link_;
    bool wasActivated_ = false;
    QPointer<QWidget> focusBefore_;  // while the buttons are disabled
    bool recovering_ = false;
    bool closeRequested_ = false;
};
