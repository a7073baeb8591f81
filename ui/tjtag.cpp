#include "ui/tjtag.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyledItemDelegate>

#include "platform/skin/status_bar.h"
#include "ui_tjtag.h"

namespace {

// uic keeps only the size of the window's stored geometry; the place is ours.
constexpr QPoint StoredPosition{282, 121};

}  // namespace

Tjtag::Tjtag(std::unique_ptr<serial::Port> port, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      ui_(std::make_unique<Ui::Tjtag>()),
      port_(std::move(port)),
      link_(*port_) {
    ui_->setupUi(this);
    move(StoredPosition);
    // The native window name is what a task bar shows: the application
    // title. The skinned title bar shows the form's own caption.
    setWindowTitle(QGuiApplication::applicationDisplayName());
    // The default delegate of a styled combo box ignores the item height of
    // the style sheet.
    ui_->cbSel->setItemDelegate(new QStyledItemDelegate(ui_->cbSel));
    ui_->ConnectBtn->setFocus();
}

Tjtag::~Tjtag() = default;

int Tjtag::modelIndex() const { return ui_->rgModel->itemIndex(); }

std::string Tjtag::stageText() const { return panel(StagePanel)->text().toStdString(); }

void Tjtag::setStageText(const std::string& text) {
    panel(StagePanel)->setText(QString::fromStdString(text));
}

void Tjtag::processPendingMessages() { QCoreApplication::processEvents(); }

QString Tjtag::portName() const {
    const int index = ui_->cbSel->currentIndex();
    return index < 0 ? QString() : ui_->cbSel->itemText(index);
}

skin::StatusPanel* Tjtag::panel(int index) const { return ui_->estado->panel(index); }

bool Tjtag::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && !wasActivated_) {
        wasActivated_ = true;
        emit activated();
    }
    return handled;
}

void Tjtag::FormActivate() {
    ui_->cbSel->setCurrentIndex(0);
    panel(ConnectionPanel)->setText(QStringLiteral("Disconnected"));
    panel(ConnectionPanel)->setFrameShadow(QFrame::Raised);
    panel(StagePanel)->setText(QStringLiteral("Iddle"));
}

void Tjtag::ConnectBtnClick() {
    // The recovery: a later step.
}

void Tjtag::CloseBtnClick() {
    // The leave sequence and the close: a later step.
}
