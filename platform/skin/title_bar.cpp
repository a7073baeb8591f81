/*
 * Turns clicks, drags and menu choices on a title bar into actions on the window that contains it.
 * The constructor builds the buttons, caption and menu; the tie to the window is made in
 * showEvent, which installs an event filter on it. From then on the window's state, size and icon
 * changes come in through eventFilter and refresh the part they concern. For a window that is not
 * resizable, updateSizeHints pins the native window to normalSize_, and freeSize lifts that while
 * it is maximized or full screen.
 */
#include "title_bar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace skin {

namespace {

// Drops characters from the end until the rest fits together with the dots: "Monitor" is tried as
// "Monito...", then "Monit...", and so on. When not even one character fits, the dots are returned
// alone, even if they are wider than the space.
QString elideWithDots(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString dots = QStringLiteral("...");
    for (qsizetype keep = text.size() - 1; keep > 0; --keep) {
        QString cut = text.left(keep) + dots;
        if (metrics.horizontalAdvance(cut) <= width)
            return cut;
    }
    return dots;
}

// In either state the window's size is not its normal one, so it must be neither remembered nor
// pinned.
bool isFullOrMaximized(const QWidget* window) {
    return window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

}  // namespace

TitleBar::TitleBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);

    controlBox_ = makeButton("suiControlBox", tr("Window menu"), QSize(18, 18));
    controlBox_->setIconSize(QSize(IconSize, IconSize));
    // The filter sees the presses before the button does and handles the left ones itself, so no
    // clicked signal is connected for this button.
    controlBox_->installEventFilter(this);

    captionLabel_ = new QLabel(this);
    captionLabel_->setObjectName(QStringLiteral("caption"));
    // Free to become narrower than its text, which is then cut short.
    captionLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    captionLabel_->installEventFilter(this);
    // Through the palette, Qt repaints the caption itself when the window
    // gains or loses activation.
    QPalette palette = captionLabel_->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, CaptionColour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, InactiveCaptionColour);
    captionLabel_->setPalette(palette);

    minimize_ = makeButton("suiMin", tr("Minimize"), QSize(21, 18));
    maximize_ = makeButton("suiMax", tr("Maximize"), QSize(21, 18));
    close_ = makeButton("suiClose", tr("Close"), QSize(21, 18));
    // window() is looked up at each click, not kept from construction, when the bar may not yet be
    // in its final window.
    connect(minimize_, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
    connect(maximize_, &QToolButton::clicked, this, &TitleBar::toggleMaximized);
    connect(close_, &QToolButton::clicked, this, [this] { window()->close(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 0, 4, 0);
    row->setSpacing(2);
    row->addWidget(controlBox_);
    row->addSpacing(3);
    // The stretch gives the caption all the width the buttons leave, which keeps those at the
    // right end.
    row->addWidget(captionLabel_, 1);
    row->addWidget(minimize_);
    row->addWidget(maximize_);
    row->addSpacing(2);
    row->addWidget(close_);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("windowMenu"));
    // As with a system menu, a press outside it only closes it; the press
    // does not go on to the widget under the cursor.
    menu_->setAttribute(Qt::WA_NoMouseReplay);
    menu_->installEventFilter(this);
    connect(menu_->addAction(tr("Mi&nimize")), &QAction::triggered, this,
            [this] { window()->showMinimized(); });
    connect(menu_->addAction(tr("Ma&ximize/Restore")), &QAction::triggered, this,
            &TitleBar::toggleMaximized);
    menu_->addSeparator();
    connect(menu_->addAction(tr("&Close")), &QAction::triggered, this,
            [this] { window()->close(); });
}

QToolButton* TitleBar::makeButton(const char* name, const QString& accessibleName, QSize size) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(accessibleName);
    // A click on a button leaves the keyboard focus where it was in the window.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(size);
    return button;
}

void TitleBar::setCaption(const QString& caption) {
    caption_ = caption;
    captionLabel_->setAccessibleName(caption);
    updateCaptionText();
}

// Before the window has a native handle both calls do nothing; showEvent applies the setting
// later.
void TitleBar::setResizable(bool resizable) {
    resizable_ = resizable;
    if (resizable_)
        freeSize();
    else
        updateSizeHints();
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press only marks a possible drag; mouseMoveEvent decides whether it becomes one.
    pressedAt_ = event->globalPosition().toPoint();
    dragOffset_.reset();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    QWidget* win = window();
    const QPoint cursor = event->globalPosition().toPoint();
    if (!dragOffset_) {
        // The distance is the sum of both axes: with a start distance of 10, a move by (6, 3) is
        // still a click and one by (6, 4) starts the drag. A maximized window is not dragged.
        if (win->isMaximized() ||
            (cursor - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        // Only once the cursor has really moved, so that a double click on
        // the bar still reaches us and not the window manager.
        if (QWindow* handle = win->windowHandle(); handle && handle->startSystemMove()) {
            // The window manager carries the move on from here. Without the press point, further
            // move events do nothing.
            pressedAt_.reset();
            return;
        }
        // The fallback, moving by hand. It measures from the press, not from the present cursor:
        // pressed at (110, 205) with the window at (100, 200), the offset is (10, 5), and a cursor
        // at (130, 210) puts the window at (120, 205).
        dragOffset_ = *pressedAt_ - win->pos();
    }
    win->move(cursor - *dragOffset_);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressedAt_.reset();
        dragOffset_.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Qt sends the double click in place of a second press. With no press point, moves before the
    // release do not drag the window.
    pressedAt_.reset();
    toggleMaximized();
}

bool TitleBar::event(QEvent* event) {
    // The bar's background follows the window's activation; only the
    // caption's palette would make Qt repaint on its own.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

void TitleBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    updateIcon();
    updateMaximizeButton();
    updateCaptionText();
    // Resizes before the filter was installed went unseen, so the size is taken here. On later
    // shows the remembered one stays.
    if (!normalSize_.isValid())
        normalSize_ = window()->size();
    updateSizeHints();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == controlBox_ || watched == menu_) {
        // While the menu is open, it gets the clicks on the control box.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
            type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // In global coordinates, because the event may come from the box or from the open
            // menu, whose local positions differ.
            const QRect box(controlBox_->mapToGlobal(QPoint(0, 0)), controlBox_->size());
            if (mouse->button() == Qt::LeftButton && box.contains(mouse->globalPosition().toPoint())) {
                if (type == QEvent::MouseButtonPress)
                    toggleWindowMenu();
                else if (type == QEvent::MouseButtonDblClick && window()->isVisible())
                    window()->close();
                // Swallowed, so the tool button does not react, and the open menu does not take
                // the press for one outside it and close before toggleWindowMenu has looked at it.
                return true;
            }
        }
    } else if (watched == captionLabel_) {
        // The shortened text cannot start a loop of resizes, as the label's horizontal policy
        // ignores the text's width.
        if (type == QEvent::Resize || type == QEvent::FontChange)
            updateCaptionText();
    } else if (watched == watched_) {
        if (type == QEvent::WindowStateChange) {
            updateMaximizeButton();
            updateSizeHints();
        } else if (type == QEvent::Resize) {
            // Sizes given by maximizing or full screen are left out, so normalSize_ stays the size
            // to pin after a restore.
            if (!isFullOrMaximized(watched_))
                normalSize_ = watched_->size();
            updateSizeHints();
        } else if (type == QEvent::WindowIconChange) {
            updateIcon();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TitleBar::watchWindow() {
    QWidget* win = window();
    // A bar that is itself the top-level window has no other window to watch.
    if (win == watched_ || win == this)
        return;
    if (watched_)
        watched_->removeEventFilter(this);
    watched_ = win;
    watched_->installEventFilter(this);
}

void TitleBar::toggleWindowMenu() {
    if (menu_->isVisible())
        menu_->hide();
    else
        menu_->popup(mapToGlobal(QPoint(0, height())));
}

void TitleBar::toggleMaximized() {
    QWidget* win = window();
    if (win->isMaximized()) {
        win->showNormal();
    } else {
        // Before the request: a window manager does not maximize a window
        // whose size is fixed.
        freeSize();
        // The state change that follows reaches updateSizeHints through the filter: it keeps the
        // limits off while maximized and pins the size again after the restore.
        win->showMaximized();
    }
}

void TitleBar::updateCaptionText() {
    // Cut from the full caption_ each time, not from the label's text, so a wider bar brings the
    // lost characters back.
    captionLabel_->setText(
        elideWithDots(caption_, captionLabel_->fontMetrics(), captionLabel_->contentsRect().width()));
}

// Applies the limits of a window that is not resizable: with a normal size of 400 by 300, both
// minimum and maximum become 400 by 300. A resizable window returns early, since setResizable has
// already freed it.
void TitleBar::updateSizeHints() {
    const QWidget* win = window();
    QWindow* handle = win->windowHandle();
    if (resizable_ || !handle || win == this)
        return;
    if (isFullOrMaximized(win)) {
        freeSize();
    } else if (normalSize_.isValid()) {
        // Not the present size: being restored, the window may still have
        // the maximized one.
        handle->setMinimumSize(normalSize_);
        handle->setMaximumSize(normalSize_);
    }
}

// The window's own limits, as Qt gives them to the window manager.
void TitleBar::freeSize() {
    const QWidget* win = window();
    if (QWindow* handle = win->windowHandle(); handle && win != this) {
        handle->setMinimumSize(win->minimumSize());
        handle->setMaximumSize(win->maximumSize());
    }
}

void TitleBar::updateIcon() {
    controlBox_->setIcon(window()->windowIcon());
}

void TitleBar::updateMaximizeButton() {
    // Full screen counts as not maximized, as in toggleMaximized, so the button names what a click
    // will do.
    const bool maximized = window()->isMaximized();
    maximize_->setProperty("restore", maximized);
    maximize_->setAccessibleName(maximized ? tr("Restore") : tr("Maximize"));
    // The picture comes from the style sheet, which reads the property only when polishing.
    maximize_->style()->unpolish(maximize_);
    maximize_->style()->polish(maximize_);
}

}  // namespace skin
