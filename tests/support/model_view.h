#pragma once

#include <string>

#include "recovery_view.h"

namespace support {

// The window's side of a recovery without a window: a fixed model family,
// the stage text kept, nothing to repaint.
class ModelView final : public protocol::RecoveryView {
public:
    explicit ModelView(int model) : model_(model) {}
    int modelIndex() const override { return model_; }
    std::string stageText() const override { return text_; }
    void setStageText(const std::string& text) override { text_ = text; }
    void processPendingMessages() override {}

private:
    int model_;
    std::string text_;
};

}  // namespace support
