#pragma once

#include <QLabel>
#include <QWidget>

namespace skin {

// One panel of a StatusBar: a label that carries its text, with a bevel
// (frame shadow QFrame::Raised or QFrame::Sunken) and its own width in the bar.
class StatusPanel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int panelWidth READ panelWidth WRITE setPanelWidth)

public:
    explicit StatusPanel(QWidget* parent = nullptr);

    int panelWidth() const { return panelWidth_; }
    void setPanelWidth(int width);

private:
    int panelWidth_ = 50;
};

// A status bar docked at the bottom of its parent, across its whole width.
// Its StatusPanel children sit side by side in the order they were made,
// each as wide as its panelWidth; the last one takes the rest of the bar.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    explicit StatusBar(QWidget* parent = nullptr);

    int panelCount() const;
    StatusPanel* panel(int index) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<StatusPanel*> panels() const;
    void dock();
    void arrangePanels();

    QWidget* dockedIn_ = nullptr;
};

}  // namespace skin
