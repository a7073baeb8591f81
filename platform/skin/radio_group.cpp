/*
 * Keeps its radio buttons in a QButtonGroup whose ids are the item indices, so that text, checked
 * index and row can all be looked up there. setItems rebuilds the buttons, then places them and
 * chooses the one that takes the focus. Checking a button, by the user or by setItemIndex, reaches
 * moveTabStop through idToggled.
 */
#include "radio_group.h"

#include <QRadioButton>

namespace skin {

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent) {
    buttons_.setExclusive(true);
    // The group itself must take focus for a place in the tab order; it
    // hands it on to its tab-stop button (its focus proxy).
    setFocusPolicy(Qt::TabFocus);
    connect(&buttons_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            moveTabStop();
    });
}

QStringList RadioGroup::items() const {
    QStringList texts;
    for (QAbstractButton* button : buttons_.buttons())
        texts << button->text();
    return texts;
}

void RadioGroup::setItems(const QStringList& items) {
    setFocusProxy(nullptr);
    // buttons() returns a copy of the list, so each button may leave the group as it is deleted.
    qDeleteAll(buttons_.buttons());
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        buttons_.addButton(button, int(i));
        button->show();
    }
    arrangeButtons();
    moveTabStop();
}

void RadioGroup::setItemIndex(int index) {
    if (QAbstractButton* button = buttons_.button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group will not uncheck its last checked button.
    if (QAbstractButton* checked = buttons_.checkedButton()) {
        buttons_.setExclusive(false);
        checked->setChecked(false);
        buttons_.setExclusive(true);
        // The toggle handler ignores an uncheck, so the tab stop is moved back to the first button
        // here.
        moveTabStop();
    }
}

QRadioButton* RadioGroup::button(int index) const {
    return qobject_cast<QRadioButton*>(buttons_.button(index));
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrangeButtons();
}

void RadioGroup::arrangeButtons() {
    const QList<QAbstractButton*> all = buttons_.buttons();
    if (all.isEmpty())
        return;
    // Whole pixels: with a height of 70 and three items, (70 - 8) / 3 gives rows of 20 at 8, 28
    // and 48, and 2 pixels stay free below.
    const int rowHeight = (height() - TopMargin) / int(all.size());
    for (QAbstractButton* button : all) {
        const int row = buttons_.id(button);
        button->setGeometry(SideMargin, TopMargin + row * rowHeight, width() - 2 * SideMargin,
                            rowHeight);
    }
}

void RadioGroup::moveTabStop() {
    QAbstractButton* stop = buttons_.checkedButton();
    if (!stop)
        stop = buttons_.button(0);
    for (QAbstractButton* button : buttons_.buttons())
        button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
    // Without buttons stop is null, which leaves the group with no proxy.
    setFocusProxy(stop);
}

}  // namespace skin
