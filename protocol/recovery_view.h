#pragma once

#include <string>

namespace protocol {

// What the image transfer needs of the window: the model family to send,
// the stage text to append its progress mark to, and a chance to repaint.
class RecoveryView {
public:
    virtual ~RecoveryView() = default;
    virtual int modelIndex() const = 0;  // -1 when no family is selected
    virtual std::string stageText() const = 0;
    virtual void setStageText(const std::string& text) = 0;
    virtual void processPendingMessages() = 0;
};

}  // namespace protocol
