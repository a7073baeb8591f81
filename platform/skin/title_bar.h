#pragma once

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QToolButton;

namespace skin {

// The title bar of a SkinFrame: the control box (the window's icon; a click
// opens the window menu below the bar, a double click closes the window),
// the caption, cut short with "..." when it does not fit, and the minimize,
// maximize and close buttons at the right end. Dragging the bar moves the
// window; a double click on it toggles maximized and normal. Unless it is
// resizable, the window manager is given the window's size as its least
// and its most, so the user cannot change it; only while maximized by the
// bar is the window free of that.
class TitleBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int Height = 26;
    static constexpr int IconSize = 16;
    static inline const QColor CaptionColour{255, 255, 255};
    static inline const QColor InactiveCaptionColour{26, 38, 64};

    explicit TitleBar(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

    bool isResizable() const { return resizable_; }
    void setResizable(bool resizable);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* makeButton(const char* name, const QString& accessibleName, QSize size);
    void watchWindow();
    void toggleWindowMenu();
    void toggleMaximized();
    void updateCaptionText();
    void updateIcon();
    void updateMaximizeButton();
    void updateSizeHints();
    void freeSize();

    QToolButton* controlBox_;
    QLabel* captionLabel_;
    QToolButton* minimize_;
    QToolButton* maximize_;
    QToolButton* close_;
    QMenu* menu_;
    QString caption_;
    QWidget* watched_ = nullptr;
    bool resizable_ = true;
    QSize normalSize_;  // the window's last size while neither maximized nor full screen
    // While the left button is down on the bar: where it went down, and, once
    // the window moves by hand, the cursor's offset from the window's origin.
    std::optional<QPoint> pressedAt_;
    std::optional<QPoint> dragOffset_;
};

}  // namespace skin
