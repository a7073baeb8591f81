#pragma once

#include <QString>
#include <QWidget>

class QMenu;

namespace skin {

class TitleBar;

// The skinned frame of a frameless top-level window: a title bar of our own
// across the top, a black one-pixel border around everything but a status
// bar, and the skin's style sheet, which every child placed in the frame
// picks up.
class SkinFrame : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    // False for a dialog border: the user cannot resize the window, its
    // title bar still maximizes and restores it.
    Q_PROPERTY(bool resizable READ isResizable WRITE setResizable)

public:
    explicit SkinFrame(QWidget* parent = nullptr);

    QString caption() const;
    void setCaption(const QString& caption);

    bool isResizable() const;
    void setResizable(bool resizable);

    TitleBar* titleBar() const { return titleBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restack();

    TitleBar* titleBar_ = nullptr;
    QWidget* border_ = nullptr;
};

}  // namespace skin
