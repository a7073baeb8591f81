#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

class QRadioButton;

namespace skin {

// A captioned group of radio buttons, one per item, in one column spread
// evenly over the group's height. Its item index is the checked item, -1
// while none is; once one is picked, one stays checked. Like one control,
// it is a single tab stop: Tab lands on the checked button (the first while
// none is checked), the arrow keys move between the buttons.
class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)

public:
    static constexpr int TopMargin = 8;
    static constexpr int SideMargin = 8;

    explicit RadioGroup(QWidget* parent = nullptr);

    QStringList items() const;
    void setItems(const QStringList& items);

    int itemIndex() const { return buttons_.checkedId(); }
    void setItemIndex(int index);

    QRadioButton* button(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeButtons();
    void moveTabStop();

    QButtonGroup buttons_;
};

}  // namespace skin
