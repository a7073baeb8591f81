#include "push_button.h"

#include <QKeyEvent>

namespace skin {

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {}

void PushButton::keyPressEvent(QKeyEvent* event) {
    // QPushButton takes Enter only as a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Held down, it presses once, as Space does.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace skin
