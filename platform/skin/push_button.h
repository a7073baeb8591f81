#pragma once

#include <QPushButton>

namespace skin {

// A push button that Enter presses while it has the focus, as Space does,
// whether it is a default button or not, the way the system's own buttons
// behave.
class PushButton : public QPushButton {
    Q_OBJECT

public:
    explicit PushButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace skin
