/*
 * Holds a row of panels along the bottom edge of the parent widget. An event filter on the parent
 * makes the bar follow its size, and dock moves that filter when the bar gets another parent.
 * Changes to the panels or to the bar's own size end in arrangePanels, which places the panels
 * from left to right.
 */
#include "status_bar.h"

#include <QEvent>

namespace skin {

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(1);
    setIndent(3);
    // The bevel's two edges, drawn by the style from these roles.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Light, QColor(255, 255, 255));
    palette.setColor(QPalette::Dark, QColor(128, 128, 128));
    setPalette(palette);
}

void StatusPanel::setPanelWidth(int width) {
    panelWidth_ = width;
    // Tells the bar, which places the panels on its layout request.
    updateGeometry();
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    dock();
}

int StatusBar::panelCount() const { return int(panels().size()); }

StatusPanel* StatusBar::panel(int index) const {
    const QList<StatusPanel*> all = panels();
    return index >= 0 && index < all.size() ? all.at(index) : nullptr;
}

QList<StatusPanel*> StatusBar::panels() const {
    return findChildren<StatusPanel*>(Qt::FindDirectChildrenOnly);
}

bool StatusBar::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        dock();
        break;
    case QEvent::LayoutRequest:
    // ChildPolished rather than ChildAdded: a panel being constructed is not yet a StatusPanel
    // when it is added, and findChildren would miss it.
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
        arrangePanels();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangePanels();
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dockedIn_ && event->type() == QEvent::Resize) {
        const QWidget* parent = dockedIn_;
        // The parent already has its new size here. In a parent 400 high, a bar 20 high goes to y
        // = 380.
        setGeometry(0, parent->height() - height(), parent->width(), height());
    }
    return QWidget::eventFilter(watched, event);
}

void StatusBar::dock() {
    // parentWidget() is already the new parent, so the old one is known only from dockedIn_.
    if (dockedIn_)
        dockedIn_->removeEventFilter(this);
    dockedIn_ = parentWidget();
    if (dockedIn_)
        dockedIn_->installEventFilter(this);
}

void StatusBar::arrangePanels() {
    const QList<StatusPanel*> all = panels();
    int left = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const bool last = i + 1 == all.size();
        // In a bar 300 wide, panels of 50 and 80 start at 0 and 50, and a third gets the 170 from
        // 130 on. Where the others already fill the bar, the last gets 0, not a negative width.
        const int width = last ? qMax(0, this->width() - left) : all[i]->panelWidth();
        all[i]->setGeometry(left, 0, width, height());
        left += width;
    }
}

}  // namespace skin
