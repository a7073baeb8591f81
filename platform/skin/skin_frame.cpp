#include "skin_frame.h"

#include <QChildEvent>
#include <QFile>

#include "status_bar.h"
#include "title_bar.h"

namespace skin {

namespace {

QString skinStyleSheet() {
    QFile file(QStringLiteral(":/skin/skin.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

SkinFrame::SkinFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(skinStyleSheet());
    titleBar_ = new TitleBar(this);
    // The border lies over the children that touch the frame's edges, so
    // it takes no clicks.
    border_ = new QWidget(this);
    border_->setObjectName(QStringLiteral("frameBorder"));
    border_->setAttribute(Qt::WA_StyledBackground);
    border_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString SkinFrame::caption() const { return titleBar_->caption(); }

void SkinFrame::setCaption(const QString& caption) { titleBar_->setCaption(caption); }

bool SkinFrame::isResizable() const { return titleBar_->isResizable(); }

void SkinFrame::setResizable(bool resizable) { titleBar_->setResizable(resizable); }

void SkinFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    titleBar_->setGeometry(0, 0, width(), TitleBar::Height);
    border_->setGeometry(rect());
}

void SkinFrame::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // A child is known for what it is only once polished.
    if (border_ && (event->added() || event->polished()) && event->child() != border_)
        restack();
}

void SkinFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restack();
}

// The border on top of the children, but under a status bar: that draws
// its panels' bevels out to the window's edges, where the border would
// hide them.
void SkinFrame::restack() {
    border_->raise();
    for (StatusBar* bar : findChildren<StatusBar*>(Qt::FindDirectChildrenOnly))
        bar->raise();
}

}  // namespace skin
