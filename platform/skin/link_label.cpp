/*
 * Shows a label in one of two colours, fits its size to its text and opens its address on a click.
 * The colour setters and the enter and leave events all end in applyColor, which puts the colour
 * valid at that moment into the palette. A press only sets pressed_; the release decides whether
 * it was a click.
 */
#include "link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace skin {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    applyColor();
}

void LinkLabel::setLinkColor(const QColor& color) {
    linkColor_ = color;
    applyColor();
}

void LinkLabel::setHoverColor(const QColor& color) {
    hoverColor_ = color;
    applyColor();
}

bool LinkLabel::event(QEvent* event) {
    // QLabel goes first, so that adjustSize below measures with the new font.
    const bool handled = QLabel::event(event);
    // The text and its font (from a style sheet, at polish time) decide the size.
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::FontChange:
    case QEvent::Show:
        adjustSize();
        break;
    default:
        break;
    }
    return handled;
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    setHovered(true);
}

void LinkLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    setHovered(false);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before pressed_ is cleared. A release outside the label still arrives here, as
    // the press grabbed the mouse, but opens nothing.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    const QString address = url_.trimmed();
    if (click && !address.isEmpty())
        QDesktopServices::openUrl(QUrl(address));
}

void LinkLabel::setHovered(bool hovered) {
    hovered_ = hovered;
    applyColor();
}

void LinkLabel::applyColor() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, hovered_ ? hoverColor_ : linkColor_);
    setPalette(palette);
}

}  // namespace skin
