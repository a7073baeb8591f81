#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace skin {

// A label that links to a web address: in linkColor, in hoverColor while the
// mouse is over it, with a hand cursor. A click opens the address with the
// desktop's handler, unless the address is blank. It keeps its top-left
// corner and sizes itself to its text.
class LinkLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString url READ url WRITE setUrl)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor)
    Q_PROPERTY(QColor hoverColor READ hoverColor WRITE setHoverColor)

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    QString url() const { return url_; }
    void setUrl(const QString& url) { url_ = url; }

    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& color);
    QColor hoverColor() const { return hoverColor_; }
    void setHoverColor(const QColor& color);

    bool isHovered() const { return hovered_; }

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);
    void applyColor();

    QString url_;
    QColor linkColor_{0, 0, 255};
    QColor hoverColor_{255, 0, 0};
    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace skin
