#include "tjtag.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <utility>

#include "status_bar.h"
#include "ui_tjtag.h"

namespace {

// uic keeps only the size of the window's stored geometry; the place is ours.
constexpr QPoint StoredPosition{282, 121};

// A message box whose native window can be made before it is shown.
// QWidget::create() does only that; winId() would make native windows of
// the parent's other children as well.
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    using QWidget::create;
};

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
    connect(ui_->cbSel, &QComboBox::editTextChanged, this, &Tjtag::selectPortNamed);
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

// Qt keeps the last item selected whatever is typed over it, so the box
// would show one port and the handlers open another. Here, as in a Windows
// drop-down combo box, an item is selected while the edit text names it,
// in any case, and none otherwise. The typed text stays as it is
// while typing (rewriting it would move the cursor and undo the inline
// completion); the box puts the item's own spelling in when editing ends.
void Tjtag::selectPortNamed(const QString& text) {
    QComboBox* box = ui_->cbSel;
    const int index = box->findText(text, Qt::MatchFixedString);  // whole text, any case
    if (index == box->currentIndex()) return;
    QLineEdit* edit = box->lineEdit();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectionLength();
    // Selecting puts the item's text, or none, into the edit field; ours
    // goes back. Both calls come back here and find nothing to change.
    box->setCurrentIndex(index);
    edit->setText(text);
    if (selectionStart >= 0 && selectionStart + selectionLength == cursor)
        edit->setSelection(selectionStart, selectionLength);
    else if (selectionStart >= 0)
        edit->setSelection(selectionStart + selectionLength, -selectionLength);
    else
        edit->setCursorPosition(cursor);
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

void Tjtag::closeEvent(QCloseEvent* event) {
    // Hidden, the window would go on with a recovery nobody sees, and its
    // last texts would be lost; the close waits for the recovery's end.
    if (recovering_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Tjtag::FormActivate() {
    ui_->cbSel->setCurrentIndex(0);
    showConnection("Disconnected", QFrame::Raised);
    showStage("Iddle");
}

// The system's plain message box: a caption, the text, one OK button.
void Tjtag::showWarning(const QString& text) {
    MessageBox box(QMessageBox::NoIcon, QStringLiteral("WARNING"), text, QMessageBox::Ok, this);
    // Some styles put an icon on every dialog button.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    // Qt ends every native title with the application's name, unless the
    // title already does; this one is the caption alone. The name is away
    // only while the box's native window is made.
    const QString applicationName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QString());
    box.create();
    QGuiApplication::setApplicationDisplayName(applicationName);
    box.exec();
}

void Tjtag::showStage(const char* text) {
    panel(StagePanel)->setText(QString::fromLatin1(text));
}

void Tjtag::showConnection(const char* text, QFrame::Shadow bevel) {
    panel(ConnectionPanel)->setText(QString::fromLatin1(text));
    panel(ConnectionPanel)->setFrameShadow(bevel);
}

void Tjtag::setButtonsEnabled(bool enabled) {
    // Qt hands the focus of a button it disables on to the next control,
    // the port box, which selects its text. The window itself keeps it
    // until the buttons are back, then it returns to the one that had it.
    if (!enabled) {
        focusBefore_ = focusWidget();
        if (focusBefore_ == ui_->ConnectBtn || focusBefore_ == ui_->CloseBtn)
            setFocus();
    }
    ui_->ConnectBtn->setEnabled(enabled);
    ui_->CloseBtn->setEnabled(enabled);
    if (enabled && focusBefore_)
        focusBefore_->setFocus();
}

// Runs a whole recovery. The window is serviced only where a stage begins,
// once per image chunk and once after the outcome; both buttons stay
// disabled meanwhile, so no handler of ours can start inside it.
void Tjtag::ConnectBtnClick() {
    if (modelIndex() == -1) {
        showWarning(QStringLiteral("Please select the model to recover"));
        return;
    }
    if (!link_.OpenPort(portName().toStdString(), 1)) {
        showStage("ERROR opening port");
        return;
    }
    setButtonsEnabled(false);
    recovering_ = true;
    runStages();
    // Input that came in during the last stage is still queued. Taken now,
    // a click on a button finds it disabled and is dropped; taken after,
    // it would start a second recovery or the Close handler.
    processPendingMessages();
    recovering_ = false;
    setButtonsEnabled(true);
    if (std::exchange(closeRequested_, false))
        close();
}

// The stages on the open port, up to the first that fails.
void Tjtag::runStages() {
    link_.SetEventMask();
    showStage("Connecting ...");
    processPendingMessages();
    if (!link_.SendLoader()) {
        showStage("Failed to Connect. Reset receiver and try again.");
        return;
    }
    showConnection("Connected", QFrame::Sunken);
    showStage("Sending data ");
    processPendingMessages();
    if (!link_.SendImage(*this)) {
        showStage("Failed to Send. Reset receiver and try again.");
        return;
    }
    showStage("Checking....");
    processPendingMessages();
    if (!link_.RunCheck()) {
        showStage("Failed to Check. Reset receiver and try again.");
        return;
    }
    showStage("Operation successfully terminated.");
    showConnection("Disconnected", QFrame::Raised);
}

// Tells the receiver to leave its loader when the selected port opens, then
// closes the window in every case. Nothing is shown.
void Tjtag::CloseBtnClick() {
    if (link_.OpenPort(portName().toStdString(), 1)) {
        link_.SetEventMask();
        link_.SendLeaveSequence();
        link_.ReleasePort();
    }
    close();
}
