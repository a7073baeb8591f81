#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlatformSurfaceEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "link_label.h"
#include "radio_group.h"
#include "skin_frame.h"
#include "status_bar.h"
#include "title_bar.h"
#include "startup.h"
#include "tjtag.h"

// A port on which nothing opens. It counts the calls made on it, so a test
// can tell that nothing was sent.
class IdlePort final : public serial::Port {
public:
    // Zero after a scenario means the window never touched the port, not even to try opening it.
    int calls = 0;

    // Each override reports failure through called(), so a recovery that did start would stop at a
    // failed call and still leave a count behind.
    serial::Handle open(const std::string&) override { return called(serial::InvalidHandle); }
    bool getConfig(serial::Handle, serial::LineConfig&) override { return called(false); }
    bool setConfig(serial::Handle, const serial::LineConfig&) override { return called(false); }
    bool setTimeouts(serial::Handle, const serial::Timeouts&) override { return called(false); }
    bool setupQueues(serial::Handle, std::uint32_t, std::uint32_t) override { return called(false); }
    bool setEventMask(serial::Handle, std::uint32_t) override { return called(false); }
    bool clearErrors(serial::Handle, std::uint32_t&) override { return called(false); }
    bool write(serial::Handle, std::uint8_t, std::uint32_t&) override { return called(false); }
    bool read(serial::Handle, std::uint8_t&, std::uint32_t&) override { return called(false); }
    bool close(serial::Handle) override { return called(false); }

private:
    // Takes the result as a template parameter because open() answers with a handle and the other
    // calls with a bool; both then pass through the same counter.
    template <class T>
    T called(T result) {
        ++calls;
        return result;
    }
};

// The native title Qt's X11 and Windows platforms give a window: its title,
// then " \u2014 " and the application's display name as it was when the
// native window was made, unless the title already ends with that name.
class NativeTitles : public QObject {
public:
    // A window whose creation was not recorded yields an empty name here. Each string ends with
    // the empty string, so the bare title is returned. The same happens when the display name was
    // empty at the moment of creation.
    QString of(const QWindow* window) const {
        const QString name = namesAtCreation.value(window);
        const QString title = window->title();
        return title.endsWith(name) ? title : title + QString::fromUtf8(" \u2014 ") + name;
    }

    // Works once installed on the application object, where it sees the events of all its objects.
    // The name is stored at SurfaceCreated because a later change of the display name must not
    // alter the expected title. The event is passed on through the base class, which does not
    // swallow it, so windows behave as they would without the filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            if (auto* window = qobject_cast<QWindow*>(watched))
                namesAtCreation[window] = QGuiApplication::applicationDisplayName();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The pointers serve as keys and are not dereferenced. An entry stays after its window is
    // gone, and is overwritten if a native window is made again for the same object.
    QHash<const QWindow*, QString> namesAtCreation;
};

// Takes what the window hands to the desktop to open, in place of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Grows over the whole run, since one catcher serves all tests; a test that compares it has to
    // clear it first.
    QStringList opened;

public slots:
    // QDesktopServices finds this slot by the name "open" given at registration, so renaming it,
    // or making it a plain method, breaks the link tests at run time and not at compile time.
    void open(const QUrl& url) { opened << url.toString(); }
};

// Qt Test runs the private slots as tests in the order they are declared, apart from the four with
// reserved names. A slot with a matching _data slot runs once for each row of that table, with
// init() before and cleanup() after each row.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void restState();
    void panelsAtRest_data();
    void panelsAtRest();
    void geometry_data();
    void geometry();
    void linkLabelSizesItselfToItsText();
    void panelBevelsShowOnEveryEdge_data();
    void panelBevelsShowOnEveryEdge();
    void frameBorder_data();
    void frameBorder();
    void stagePanelTakesTheRestOfTheBar_data();
    void stagePanelTakesTheRestOfTheBar();
    void fonts_data();
    void fonts();
    void tabOrder_data();
    void tabOrder();
    void formActivateRunsOnce();
    void portNameIsTheSelectedItem_data();
    void portNameIsTheSelectedItem();
    void modelIndexIsTheCheckedFamily_data();
    void modelIndexIsTheCheckedFamily();
    void captionIsReadable_data();
    void captionIsReadable();
    void captionIsCutShort_data();
    void captionIsCutShort();
    void controlBoxShowsTheIcon();
    void windowMenuEntries();
    void windowMenuActions_data();
    void windowMenuActions();
    void titleBarButtons_data();
    void titleBarButtons();
    void dragMovesTheWindow_data();
    void dragMovesTheWindow();
    void warningBox_data();
    void warningBox();
    void closingEndsTheLoop_data();
    void closingEndsTheLoop();
    void linkOpensItsAddress_data();
    void linkOpensItsAddress();
    void linkLooksLikeALink();
    void savePicture();

private:
    // Finds a descendant by object name and type at any depth, and gives null when there is none.
    // The window itself is not among its own descendants, so it cannot be looked up this way.
    template <class T = QWidget>
    T* child(const char* name) const {
        return window_->findChild<T*>(QLatin1String(name));
    }
    // Returns the outcome instead of checking it, because a QVERIFY inside a helper would leave
    // the helper alone and let the test run on; callers wrap it in QVERIFY.
    bool showActive();
    QStringList panelTexts() const;
    QString sizeHints() const;

    UrlCatcher urls_;
    // Borrowed from the window, which is given the owning pointer in init(); it is valid only
    // between init() and cleanup().
    IdlePort* port_ = nullptr;
    std::unique_ptr<Tjtag> window_;
};

namespace {

const QString Caption = QStringLiteral("V.O.R.T recovery utility 2.0");
const QStringList Ports{"COM1", "COM2", "COM3", "COM4"};
const QStringList Families{"C3, M3, X3, M2", "M5, M6", "M2 Plus", "X3 New"};

}  // namespace

// Runs once, after QTEST_MAIN has built the application object and before the first window exists,
// so the windows are made with the application already prepared.
void WindowTest::initTestCase() {
    vort::prepareApplication();
    // "" catches an address that has no scheme, a blank one included.
    for (const char* scheme : {"https", "http", ""})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &urls_, "open");
}

// The handlers refer to a member of this object, so they are taken back before it is destroyed,
// for the same schemes that initTestCase() registered.
void WindowTest::cleanupTestCase() {
    for (const char* scheme : {"https", "http", ""})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

// A new window for each test and each data row keeps a changed panel, port or window state from
// reaching the next one. The raw pointer has to be taken before the move, which leaves the local
// pointer null.
void WindowTest::init() {
    auto port = std::make_unique<IdlePort>();
    port_ = port.get();
    window_ = std::make_unique<Tjtag>(std::move(port));
}

// The window goes first; the borrowed port pointer is then cleared so that it does not dangle
// until the next init().
void WindowTest::cleanup() {
    window_.reset();
    port_ = nullptr;
}

// Activation is asynchronous, so this waits for it and returns false on time-out. Tests that send
// keys or read focus depend on it, and the native window handle exists only once the window has
// been created by showing it.
bool WindowTest::showActive() {
    window_->show();
    window_->activateWindow();
    return QTest::qWaitForWindowActive(window_.get());
}

// A snapshot of the four panels in index order, for comparing the bar before and after a step that
// must leave it alone.
QStringList WindowTest::panelTexts() const {
    QStringList texts;
    for (int i = 0; i < 4; ++i)
        texts << window_->panel(i)->text();
    return texts;
}

// The size limits the window manager is given for the window: "fixed WxH"
// when the least and the most are the same, "free" when they are the
// window's own.
QString WindowTest::sizeHints() const {
    // Needs a window that has been shown, as the handle is null before that. These are the limits
    // of the native window, which can differ from the widget's own.
    const QWindow* handle = window_->windowHandle();
    const QSize least = handle->minimumSize();
    const QSize most = handle->maximumSize();
    // Tested first, so equal limits are reported as fixed: 549x220 for both gives "fixed 549x220".
    // Limits that are neither equal nor the widget's own fall through to the "from ... to ..."
    // text, which makes a failed comparison readable.
    if (least == most)
        return QStringLiteral("fixed %1x%2").arg(least.width()).arg(least.height());
    if (least == window_->minimumSize() && most == window_->maximumSize())
        return QStringLiteral("free");
    return QStringLiteral("from %1x%2 to %3x%4")
        .arg(least.width()).arg(least.height()).arg(most.width()).arg(most.height());
}

void WindowTest::restState() {
    QVERIFY(showActive());

    // The task bar names the program by the native window name; the skinned
    // title bar shows the caption.
    QCOMPARE(window_->windowHandle()->title(), QString::fromLatin1(vort::ApplicationTitle));
    QCOMPARE(child<skin::SkinFrame>("suiForm1")->caption(), Caption);
    QCOMPARE(child<QLabel>("caption")->text(), Caption);

    auto* ports = child<QComboBox>("cbSel");
    QVERIFY(ports);
    QCOMPARE(ports->currentIndex(), 0);
    QCOMPARE(ports->currentText(), QStringLiteral("COM1"));
    // The items are collected into a list so that one comparison covers their number, order and
    // spelling.
    QStringList items;
    for (int i = 0; i < ports->count(); ++i)
        items << ports->itemText(i);
    QCOMPARE(items, Ports);
    QVERIFY(ports->isEditable());
    QCOMPARE(window_->portName(), QStringLiteral("COM1"));

    auto* group = child<skin::RadioGroup>("rgModel");
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Select the target box"));
    QCOMPARE(group->items(), Families);
    // -1 stands for no family; the loop below confirms it on the buttons themselves, so the index
    // and the visible state cannot disagree unnoticed.
    QCOMPARE(window_->modelIndex(), -1);
    for (int i = 0; i < Families.size(); ++i)
        QVERIFY(!group->button(i)->isChecked());

    auto* recover = child<QPushButton>("ConnectBtn");
    auto* close = child<QPushButton>("CloseBtn");
    QVERIFY(recover && close);
    QCOMPARE(recover->text(), QStringLiteral("Recover"));
    QCOMPARE(close->text(), QStringLiteral("Close"));
    // With neither flag set, Enter in the window does not press one of these buttons through Qt's
    // default-button handling.
    for (QPushButton* button : {recover, close})
        QVERIFY(!button->isDefault() && !button->autoDefault());
    QCOMPARE(child<QLabel>("suiURLLabel1")->text(), QStringLiteral("Coded by V.O.R.T"));

    QCOMPARE(child<skin::StatusBar>("estado")->panelCount(), 4);
    QCOMPARE(window_->stageText(), std::string("Iddle"));
    QCOMPARE(QApplication::focusWidget(), recover);
    // The widget's own minimum stays small while the native window is pinned at 549x220. The two
    // are kept apart so that the window can be released to its own limits when maximized.
    QCOMPARE(window_->minimumSize(), QSize(127, 35));
    // A dialog border: the user cannot resize the window.
    QCOMPARE(sizeHints(), QStringLiteral("fixed 549x220"));
}

// The row names double as the panels' object names: panelsAtRest() compares them through the
// current data tag, so a row cannot be renamed freely.
void WindowTest::panelsAtRest_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QFrame::Shadow>("bevel");
    QTest::addColumn<Qt::Alignment>("alignment");
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // Qt::AlignCenter alone is an enumerator of another type than the column, and Qt Test asserts
    // that each value has its column's exact type, hence the conversion.
    QTest::newRow("TitlePanel") << 0 << "VORT recovery tool" << QFrame::Sunken << Qt::Alignment(Qt::AlignCenter);
    QTest::newRow("ConnectionPanel") << 1 << "Disconnected" << QFrame::Raised << Qt::Alignment(Qt::AlignCenter);
    QTest::newRow("LabelPanel") << 2 << "Status ->" << QFrame::Sunken << left;
    QTest::newRow("StagePanel") << 3 << "Iddle" << QFrame::Sunken << left;
}

void WindowTest::panelsAtRest() {
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QFrame::Shadow, bevel);
    QFETCH(Qt::Alignment, alignment);
    QVERIFY(showActive());
    skin::StatusPanel* panel = window_->panel(index);
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(panel->text(), text);
    QCOMPARE(panel->frameShadow(), bevel);
    QCOMPARE(panel->alignment(), alignment);
}

void WindowTest::geometry_data() {
    QTest::addColumn<QRect>("place");  // in the parent's coordinates; the window's on the screen
    QTest::newRow("Tjtag") << QRect(282, 121, 549, 220);
    QTest::newRow("suiForm1") << QRect(0, 0, 549, 220);
    QTest::newRow("ConnectBtn") << QRect(248, 81, 80, 27);
    QTest::newRow("CloseBtn") << QRect(454, 81, 80, 27);
    QTest::newRow("cbSel") << QRect(180, 84, 61, 21);
    QTest::newRow("estado") << QRect(0, 201, 549, 19);
    QTest::newRow("rgModel") << QRect(8, 40, 153, 145);
    QTest::newRow("TitlePanel") << QRect(0, 0, 150, 19);
    QTest::newRow("ConnectionPanel") << QRect(150, 0, 80, 19);
    QTest::newRow("LabelPanel") << QRect(230, 0, 50, 19);
    // The first three panels take 150 + 80 + 50 = 280 pixels and the last one the rest, 549 - 280
    // = 269. The bar itself sits at 220 - 19 = 201.
    QTest::newRow("StagePanel") << QRect(280, 0, 269, 19);
}

void WindowTest::geometry() {
    QFETCH(QRect, place);
    QVERIFY(showActive());
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The data tag is the object name to look up. The window needs a case of its own because the
    // lookup covers descendants only. For a top-level widget geometry() leaves out the native
    // frame, so the stored place is that of the client area.
    QWidget* widget = name == QLatin1String("Tjtag") ? window_.get() : child(QTest::currentDataTag());
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), place);
}

// The label's size follows the font, so no fixed size is expected: it must equal the label's own
// hint and still fit inside the form.
void WindowTest::linkLabelSizesItselfToItsText() {
    QVERIFY(showActive());
    auto* label = child<QLabel>("suiURLLabel1");
    QCOMPARE(label->pos(), QPoint(218, 130));
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY(child("suiForm1")->rect().contains(label->geometry()));
}

void WindowTest::panelBevelsShowOnEveryEdge_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QFrame::Shadow>("bevel");
    QTest::newRow("TitlePanel") << 0 << QFrame::Sunken;
    QTest::newRow("ConnectionPanel, disconnected") << 1 << QFrame::Raised;
    // The second row for the same panel forces the other bevel, since at rest the panel is raised
    // and the sunken look would go untested.
    QTest::newRow("ConnectionPanel, connected") << 1 << QFrame::Sunken;
    QTest::newRow("LabelPanel") << 2 << QFrame::Sunken;
    QTest::newRow("StagePanel") << 3 << QFrame::Sunken;
}

// The bar reaches the window's edges; nothing of the frame may be drawn
// over its panels' bevels.
void WindowTest::panelBevelsShowOnEveryEdge() {
    QFETCH(int, index);
    QFETCH(QFrame::Shadow, bevel);
    QVERIFY(showActive());
    skin::StatusPanel* panel = window_->panel(index);
    // Set by hand, so both looks can be drawn without running a connection.
    panel->setFrameShadow(bevel);
    // The pixels are read below with widget coordinates, which match the picture's own at a device
    // pixel ratio of 1.
    const QImage picture = window_->grab().toImage();
    const QRect r(panel->mapTo(window_.get(), QPoint(0, 0)), panel->size());
    const QColor light = panel->palette().color(QPalette::Light);
    const QColor dark = panel->palette().color(QPalette::Dark);
    // A sunken panel is dark along the top and left and light along the bottom and right; a raised
    // one is the reverse.
    const QColor topLeft = bevel == QFrame::Sunken ? dark : light;
    const QColor bottomRight = bevel == QFrame::Sunken ? light : dark;
    // Sampling halfway along each side keeps clear of the corners, where two edges of different
    // colour meet. QRect's right() and bottom() are the last pixels inside: a panel at (0, 201) of
    // 150x19 is read at x 149 and y 219.
    const QPoint middle = r.center();
    QCOMPARE(picture.pixelColor(middle.x(), r.top()), topLeft);
    QCOMPARE(picture.pixelColor(r.left(), middle.y()), topLeft);
    QCOMPARE(picture.pixelColor(middle.x(), r.bottom()), bottomRight);
    QCOMPARE(picture.pixelColor(r.right(), middle.y()), bottomRight);
}

// The window is 549 wide, so 548 is its last column. The status bar starts at row 201, so row 200
// is the last one where the border shows beside it.
void WindowTest::frameBorder_data() {
    QTest::addColumn<QPoint>("at");
    QTest::newRow("top") << QPoint(300, 0);
    QTest::newRow("left, by the title bar") << QPoint(0, 13);
    QTest::newRow("left, by the model group") << QPoint(0, 100);
    QTest::newRow("right") << QPoint(548, 100);
    QTest::newRow("right, above the status bar") << QPoint(548, 200);
}

void WindowTest::frameBorder() {
    QFETCH(QPoint, at);
    QVERIFY(showActive());
    QCOMPARE(window_->grab().toImage().pixelColor(at), QColor(Qt::black));
}

void WindowTest::stagePanelTakesTheRestOfTheBar_data() {
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("maximized");
    // Three hundred dots are far wider than the panel, which checks that a long text neither
    // widens the panel nor pushes the others aside.
    QTest::newRow("long text") << QString(300, QLatin1Char('.')) << false;
    QTest::newRow("maximized") << QStringLiteral("Iddle") << true;
}

void WindowTest::stagePanelTakesTheRestOfTheBar() {
    QFETCH(QString, stage);
    QFETCH(bool, maximized);
    QVERIFY(showActive());
    if (maximized) {
        window_->showMaximized();
        // The window manager applies the new size later, so the comparison is retried; reading the
        // layout at once could still see the old width.
        QTRY_COMPARE(window_->size(), window_->screen()->availableSize());
    }
    window_->setStageText(stage.toStdString());
    auto* bar = child("estado");
    QTRY_COMPARE(bar->geometry(), QRect(0, window_->height() - 19, window_->width(), 19));
    // Starts at 280 whatever the window's width, and ends at the bar's right edge. The three
    // panels before it must keep their widths, or its start would move too.
    QTRY_COMPARE(window_->panel(Tjtag::StagePanel)->geometry(), QRect(280, 0, bar->width() - 280, 19));
    const int widths[] = {150, 80, 50};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(window_->panel(i)->width(), widths[i]);
}

void WindowTest::fonts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");
    QTest::newRow("Recover") << "ConnectBtn" << 11 << false << false;
    QTest::newRow("Close") << "CloseBtn" << 11 << false << false;
    QTest::newRow("port box") << "cbSel" << 11 << false << false;
    QTest::newRow("model group") << "rgModel" << 11 << false << false;
    QTest::newRow("caption") << "caption" << 11 << true << false;
    QTest::newRow("credit link") << "suiURLLabel1" << 32 << false << true;
}

void WindowTest::fonts() {
    QFETCH(QString, name);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(bool, underline);
    QVERIFY(showActive());
    QWidget* widget = child(name.toLatin1().constData());
    QVERIFY(widget);
    // QFontInfo tells what font is really in use, not what was asked for. A substituted font or a
    // size given in points is thereby still compared in pixels.
    const QFontInfo font(widget->font());
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.underline(), underline);
}

// A radio group is a single stop in the tab chain: Tab lands on the checked button, or on the
// first one when none is checked.
void WindowTest::tabOrder_data() {
    QTest::addColumn<int>("family");  // checked before tabbing, -1 for none
    QTest::addColumn<int>("stop");    // the group's button that Tab lands on
    QTest::newRow("no family selected") << -1 << 0;
    QTest::newRow("a family selected") << 2 << 2;
}

void WindowTest::tabOrder() {
    QFETCH(int, family);
    QFETCH(int, stop);
    QVERIFY(showActive());
    auto* group = child<skin::RadioGroup>("rgModel");
    group->setItemIndex(family);
    auto* recover = child("ConnectBtn");
    recover->setFocus();
    QCOMPARE(QApplication::focusWidget(), recover);

    // Starting from the recover button, four tabs close the circle. With family 2 checked the
    // stops are the close button, the port box, the group's button 2 and the recover button again.
    const QList<QWidget*> order{child("CloseBtn"), child("cbSel"), group->button(stop), recover};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // One step back from the recover button must reach the same radio button, so the group is a
    // single stop in the reverse direction as well.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), group->button(stop));
}

void WindowTest::formActivateRunsOnce() {
    // The window is built but not yet shown here, so the changes below are made before its first
    // activation and show whether that activation resets them.
    auto* ports = child<QComboBox>("cbSel");
    skin::StatusPanel* connection = window_->panel(Tjtag::ConnectionPanel);
    // Away from the rest state before the window is first activated...
    ports->setCurrentIndex(3);
    connection->setText(QStringLiteral("Connected"));
    connection->setFrameShadow(QFrame::Sunken);
    window_->setStageText("Sending data ");
    // Connected before the window is shown, as the signal of the first activation would otherwise
    // be missed and the count would be 0.
    QSignalSpy activations(window_.get(), &Tjtag::activated);

    // ... and back in it once it is.
    QVERIFY(showActive());
    QCOMPARE(activations.count(), 1);
    QCOMPARE(ports->currentText(), QStringLiteral("COM1"));
    QCOMPARE(connection->text(), QStringLiteral("Disconnected"));
    QCOMPARE(connection->frameShadow(), QFrame::Raised);
    QCOMPARE(window_->stageText(), std::string("Iddle"));

    // The user picks COM3, and a failed recovery leaves its texts.
    ports->setCurrentIndex(2);
    connection->setText(QStringLiteral("Connected"));
    connection->setFrameShadow(QFrame::Sunken);
    window_->setStageText("Failed to Send. Reset receiver and try again.");
    // Taken after the changes, so the comparison at the end shows that the second activation left
    // all four panels alone.
    const QStringList texts = panelTexts();

    // Off to another program and back.
    QWidget other;
    other.resize(120, 80);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The caption's colour serves as proof that the window really lost and regained the active
    // state; without that, an unchanged count of activations would prove nothing.
    auto* caption = child<QLabel>("caption");
    QCOMPARE(caption->palette().color(QPalette::WindowText), skin::TitleBar::InactiveCaptionColour);
    QVERIFY(showActive());
    QCOMPARE(caption->palette().color(QPalette::WindowText), skin::TitleBar::CaptionColour);

    // Still 1 after the second activation, and the port, texts and bevel set in between are still
    // there: the reset belongs to the first activation alone.
    QCOMPARE(activations.count(), 1);
    QCOMPARE(ports->currentText(), QStringLiteral("COM3"));
    QCOMPARE(panelTexts(), texts);
    QCOMPARE(connection->frameShadow(), QFrame::Sunken);
}

void WindowTest::portNameIsTheSelectedItem_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("shownWhileTyping");
    QTest::addColumn<QString>("shownAfterEnter");
    QTest::newRow("first item") << 0 << QString() << "COM1" << "" << "COM1";
    QTest::newRow("last item") << 3 << QString() << "COM4" << "" << "COM4";
    QTest::newRow("no item selected") << -1 << QString() << "" << "" << "";
    QTest::newRow("typed name of no item") << 1 << "COM9" << "" << "COM9" << "COM9";
    QTest::newRow("typed device path") << 0 << "/dev/ttyUSB7" << "" << "/dev/ttyUSB7" << "/dev/ttyUSB7";
    // Spelt as typed until editing ends, then as the item.
    QTest::newRow("typed item name, other case") << 0 << "com2" << "COM2" << "com2" << "COM2";
    QTest::newRow("typed item name") << 0 << "COM3" << "COM3" << "COM3" << "COM3";
    // The box completes the start of a name inline.
    QTest::newRow("typed start of an item name") << 2 << "co" << "COM1" << "coM1" << "COM1";
}

// The handlers open the selected item; typing selects the item the text
// names and no other, and never adds one.
void WindowTest::portNameIsTheSelectedItem() {
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(QString, portName);
    QFETCH(QString, shownWhileTyping);
    QFETCH(QString, shownAfterEnter);
    QVERIFY(showActive());
    auto* ports = child<QComboBox>("cbSel");
    ports->setCurrentIndex(index);
    if (!typed.isEmpty()) {
        ports->setFocus();
        ports->lineEdit()->clear();
        QTest::keyClicks(ports->lineEdit(), typed);
        QCOMPARE(ports->currentText(), shownWhileTyping);
        QCOMPARE(window_->portName(), portName);
        QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
    }
    QCOMPARE(ports->currentText(), shownAfterEnter);
    QCOMPARE(window_->portName(), portName);
    QCOMPARE(ports->currentIndex(), int(Ports.indexOf(portName)));
    QCOMPARE(ports->count(), Ports.size());
}

void WindowTest::modelIndexIsTheCheckedFamily_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("modelIndex");
    QTest::newRow("none picked") << QList<int>{} << -1;
    QTest::newRow("one picked") << QList<int>{1} << 1;
    // A second click on the checked button must not clear it: clicks on 1 and 1 again still give
    // 1.
    QTest::newRow("same one clicked again") << QList<int>{1, 1} << 1;
    QTest::newRow("another picked") << QList<int>{0, 3} << 3;
}

void WindowTest::modelIndexIsTheCheckedFamily() {
    QFETCH(QList<int>, clicks);
    QFETCH(int, modelIndex);
    QVERIFY(showActive());
    auto* group = child<skin::RadioGroup>("rgModel");
    for (int item : clicks) {
        QRadioButton* button = group->button(item);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));  // on its circle
    }
    QCOMPARE(window_->modelIndex(), modelIndex);
    // Counting the checked buttons catches two being on at once, which the model index alone would
    // not show. Clicks on 0 and then 3 must leave one checked button.
    int checked = 0;
    for (int i = 0; i < Families.size(); ++i)
        checked += group->button(i)->isChecked() ? 1 : 0;
    QCOMPARE(checked, modelIndex < 0 ? 0 : 1);
}

void WindowTest::captionIsReadable_data() {
    QTest::addColumn<bool>("active");
    QTest::newRow("active window") << true;
    QTest::newRow("inactive window") << false;
}

// The caption's colour against its band, at least 4.5:1 (the WCAG contrast
// for text) on every row the text takes.
void WindowTest::captionIsReadable() {
    QFETCH(bool, active);
    QVERIFY(showActive());
    QWidget other;
    // Activating a second window is what makes the first one inactive. It lives until the end of
    // the test, so the state holds while the picture is taken.
    if (!active) {
        other.resize(120, 80);
        other.move(0, 0);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    auto* caption = child<QLabel>("caption");
    const QColor text = caption->palette().color(QPalette::WindowText);
    const QImage picture = window_->grab().toImage();
    // Relative luminance as WCAG defines it: each channel is turned from sRGB to linear light,
    // then weighted. White gives 1 and black 0.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const QRect r(caption->mapTo(window_.get(), QPoint(0, 0)), caption->size());
    const int height = caption->fontMetrics().height();
    // The text is taken as vertically centred in its label. With a label 19 high and a font 13
    // high, the rows start (19 - 13) / 2 = 3 below the label's top.
    const int top = r.top() + (r.height() - height) / 2;
    const int x = r.right() - 2;  // beyond the text, in the band
    // Starts above any possible ratio, the highest being (1 + 0.05) / (0 + 0.05) = 21 for black on
    // white, so the first row always replaces it.
    double worst = 100;
    for (int y = top; y < top + height; ++y) {
        const double a = luminance(text), b = luminance(picture.pixelColor(x, y));
        // The lighter colour goes on top whichever of the two it is, so the same formula serves
        // light text on a dark band and the reverse. The lowest ratio counts because the band's
        // colour may change from row to row.
        worst = std::min(worst, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    QVERIFY2(worst >= 4.5, qPrintable(QString::number(worst)));
}

void WindowTest::captionIsCutShort_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cut");
    QTest::newRow("stored width") << 549 << false;
    // 200 is above the widget's minimum width of 127, so the resize is not held back by that
    // limit, yet too narrow for the whole caption.
    QTest::newRow("narrow window") << 200 << true;
}

void WindowTest::captionIsCutShort() {
    QFETCH(int, width);
    QFETCH(bool, cut);
    QVERIFY(showActive());
    window_->resize(width, window_->height());
    auto* caption = child<QLabel>("caption");
    // The caption is fitted to the new width after the resize is handled, hence the retry. The
    // text is read once the dots have appeared or gone.
    QTRY_COMPARE(caption->text().endsWith(QLatin1String("...")), cut);
    const QString text = caption->text();
    // Taking off the three dots must leave a true beginning of the caption. "V.O.R.T rec..." has
    // 14 characters, 11 without the dots, which is fewer than the caption's 28. The length check
    // rules out dots added to a caption that is complete.
    if (cut)
        QVERIFY(Caption.startsWith(text.chopped(3)) && text.size() - 3 < Caption.size());
    else
        QCOMPARE(text, Caption);
    // Holds in both rows: whatever text is shown fits the space inside the label, so nothing is
    // clipped at its edge.
    QVERIFY(caption->fontMetrics().horizontalAdvance(text) <= caption->contentsRect().width());
    // Assistive programs get the full caption even while the visible one is shortened.
    QCOMPARE(caption->accessibleName(), Caption);
}

void WindowTest::controlBoxShowsTheIcon() {
    QVERIFY(showActive());
    auto* box = child<QToolButton>("suiControlBox");
    QVERIFY(box);
    // actualSize() does not go beyond what the icon holds, so asking for 64 and getting 32 shows
    // that 32x32 is the best match it has.
    QCOMPARE(window_->windowIcon().actualSize(QSize(64, 64)), QSize(32, 32));
    QCOMPARE(box->iconSize(), QSize(16, 16));
    // Compared as images because two pixmaps with the same content need not be the same object.
    QCOMPARE(box->icon().pixmap(16).toImage(), window_->windowIcon().pixmap(16).toImage());
}

void WindowTest::windowMenuEntries() {
    QVERIFY(showActive());
    QTest::mouseClick(child("suiControlBox"), Qt::LeftButton);
    // An open menu is the application's active popup, so it can be found without knowing its name;
    // the cast gives null if another kind of popup is open.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // The ampersands mark the keys n, x and C, which windowMenuActions() and closingEndsTheLoop()
    // press; moving one breaks those tests too.
    QCOMPARE(entries, QStringList({"Mi&nimize", "Ma&ximize/Restore", "-", "&Close"}));
    const skin::TitleBar* bar = child<skin::SkinFrame>("suiForm1")->titleBar();
    // The menu hangs from the title bar's lower left corner, in screen coordinates.
    QCOMPARE(menu->pos(), bar->mapToGlobal(QPoint(0, bar->height())));

    // Escape must close the menu and nothing else: the window stays visible and in its normal
    // state.
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(!menu->isVisible());
    QVERIFY(window_->isVisible());
    QCOMPARE(window_->windowState(), Qt::WindowNoState);
}

void WindowTest::windowMenuActions_data() {
    QTest::addColumn<QString>("keys");  // one menu opened for each
    QTest::addColumn<Qt::WindowStates>("state");
    QTest::newRow("Minimize") << "n" << Qt::WindowStates(Qt::WindowMinimized);
    QTest::newRow("Maximize") << "x" << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("Maximize, then Restore") << "xx" << Qt::WindowStates(Qt::WindowNoState);
}

void WindowTest::windowMenuActions() {
    QFETCH(QString, keys);
    QFETCH(Qt::WindowStates, state);
    QVERIFY(showActive());
    // The menu closes after each choice, so it is opened again for the next key. "xx" therefore
    // maximizes with the first menu and restores with the second.
    for (QChar key : keys) {
        QTest::mouseClick(child("suiControlBox"), Qt::LeftButton);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QTest::keyClick(menu, key.toLatin1());
        QTRY_VERIFY(!menu->isVisible());
    }
    QTRY_COMPARE(window_->windowState(), state);
    QVERIFY(window_->isVisible());
    // The size limits follow the state: fixed while normal or minimized, and the widget's own
    // while maximized, without which the fixed size would stand against the larger window.
    QCOMPARE(sizeHints(), state == Qt::WindowMaximized ? "free" : "fixed 549x220");
}

void WindowTest::titleBarButtons_data() {
    // The object name of the widget that takes the click, so buttons and caption share one test
    // body.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("times");
    QTest::addColumn<Qt::WindowStates>("state");
    QTest::newRow("maximize") << "suiMax" << false << 1 << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("maximize, restore") << "suiMax" << false << 2 << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("minimize") << "suiMin" << false << 1 << Qt::WindowStates(Qt::WindowMinimized);
    QTest::newRow("double click on the caption") << "caption" << true << 1
                                                 << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("two double clicks") << "caption" << true << 2 << Qt::WindowStates(Qt::WindowNoState);
}

void WindowTest::titleBarButtons() {
    QFETCH(QString, target);
    QFETCH(bool, doubleClick);
    QFETCH(int, times);
    QFETCH(Qt::WindowStates, state);
    QVERIFY(showActive());
    QWidget* widget = child(target.toLatin1().constData());
    QVERIFY(widget);
    for (int i = 0; i < times; ++i) {
        // The state is remembered so that the loop can wait for each change before the next click.
        // Two clicks sent without waiting could both act on the same state, and "maximize,
        // restore" would end maximized.
        const Qt::WindowStates before = window_->windowState();
        if (doubleClick)
            QTest::mouseDClick(widget, Qt::LeftButton);
        else
            QTest::mouseClick(widget, Qt::LeftButton);
        QTRY_VERIFY(window_->windowState() != before);
    }
    QCOMPARE(window_->windowState(), state);
    QVERIFY(window_->isVisible());
    // The maximize button turns into a restore button while maximized.
    QCOMPARE(child("suiMax")->property("restore").toBool(), state == Qt::WindowMaximized);
    // Only maximized may the window have another size than its own.
    QCOMPARE(sizeHints(), state == Qt::WindowMaximized ? "free" : "fixed 549x220");
    // Restoring has to bring back the size as well as the state; it arrives later than the state
    // may, so it is retried.
    if (state == Qt::WindowNoState)
        QTRY_COMPARE(window_->size(), QSize(549, 220));
}

void WindowTest::dragMovesTheWindow_data() {
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QPoint>("moved");
    QTest::newRow("normal") << false << QPoint(40, 25);
    // A maximized window must stay put, so the expected move is zero although the pointer travels
    // the same way as in the other row.
    QTest::newRow("maximized") << true << QPoint(0, 0);
}

void WindowTest::dragMovesTheWindow() {
    QFETCH(bool, maximized);
    QFETCH(QPoint, moved);
    QVERIFY(showActive());
    if (maximized) {
        window_->showMaximized();
        QTRY_COMPARE(window_->geometry(), window_->screen()->availableGeometry());
    }
    // Read after maximizing, so the expected position is relative to where the window is when the
    // drag begins.
    const QPoint origin = window_->pos();
    QWidget* bar = child<skin::SkinFrame>("suiForm1")->titleBar();
    const QPoint grip(200, 12);  // on the caption
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, grip + QPoint(40, 25));
    // Positions are relative to the bar, which moves with the window. After a move by (40, 25) the
    // pointer is back over (200, 12) of the bar; on a maximized window that stays put it is over
    // (240, 37).
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(40, 25) - moved);
    QTRY_COMPARE(window_->pos(), origin + moved);
    QCOMPARE(window_->isMaximized(), maximized);
}

void WindowTest::warningBox_data() {
    QTest::addColumn<QString>("appStyleSheet");
    QTest::newRow("plain style") << QString();
    // As some desktops' styles do.
    QTest::newRow("style that gives dialog buttons icons")
        << "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 1; }";
}

// "Recover" with no family selected: the system's plain message box, in the
// window's font, titled with its caption alone.
void WindowTest::warningBox() {
    QFETCH(QString, appStyleSheet);
    // Applied before the box is made, so the box is styled by it from the start.
    qApp->setStyleSheet(appStyleSheet);
    NativeTitles titles;
    // Installed before the window is shown, because the title check at the end needs the name
    // recorded when the main window's native window was created.
    qApp->installEventFilter(&titles);
    QVERIFY(showActive());
    auto* recover = child<QPushButton>("ConnectBtn");

    // The box is gone once its button is clicked, so its values are copied here and checked later.
    // The icon flag starts as true, the failing value, so it passes only if the box was really
    // inspected.
    struct {
        bool seen = false;
        QString text, title, nativeTitle, textFont, buttonFont;
        int buttons = 0;
        bool modal = false, buttonHasIcon = true;
        Qt::WindowFlags flags;
    } box;
    // Family and pixel size of the font really in use, joined so that one comparison covers both
    // and a failure prints both.
    const auto fontOf = [](const QWidget* w) {
        const QFontInfo info(w->font());
        return QStringLiteral("%1 %2px").arg(info.family()).arg(info.pixelSize());
    };
    // The click on "Recover" does not return until the box is answered. The timer ticks in the
    // event loop the box runs meanwhile, which is the one chance to look at it.
    QTimer answer;
    answer.setInterval(0);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks before the box is up find no active message box, and ticks after the answer are
        // ignored, so the values are taken and the button is clicked once.
        if (!m || box.seen) return;
        box.seen = true;
        box.text = m->text();
        box.title = m->windowTitle();
        // Worked out while the box still exists, as its window handle is needed to look up the
        // name recorded for it.
        box.nativeTitle = titles.of(m->windowHandle());
        box.buttons = int(m->standardButtons());
        box.modal = m->isModal();
        box.flags = m->windowFlags();
        QAbstractButton* ok = m->button(QMessageBox::Ok);
        box.buttonHasIcon = !ok->icon().isNull();
        // This is the name QMessageBox itself gives its text label; there is no public accessor
        // for the label.
        box.textFont = fontOf(m->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
        box.buttonFont = fontOf(ok);
        // Comes last, because accepting the box ends its event loop and lets the click on
        // "Recover" return.
        ok->click();
    });
    answer.start();
    QTest::mouseClick(recover, Qt::LeftButton);
    answer.stop();
    // The filter and the style are taken off before the checks: a failing check leaves the
    // function at once, and the style would otherwise stay on for the tests that follow.
    qApp->removeEventFilter(&titles);
    qApp->setStyleSheet(QString());

    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Please select the model to recover"));
    QCOMPARE(box.title, QStringLiteral("WARNING"));
    QCOMPARE(box.nativeTitle, QStringLiteral("WARNING"));
    QCOMPARE(box.buttons, int(QMessageBox::Ok));
    QVERIFY(box.modal);
    QVERIFY(!box.buttonHasIcon);
    QCOMPARE(box.textFont, fontOf(recover));
    QCOMPARE(box.buttonFont, fontOf(recover));
    // A frame with a close button only.
    QCOMPARE(box.flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(box.flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(box.flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // The program's own name is as it was: the window's native title is it.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString::fromLatin1(vort::ApplicationTitle));
    QCOMPARE(titles.of(window_->windowHandle()), QString::fromLatin1(vort::ApplicationTitle));
    // Making the box's native window made none for the window's controls.
    for (const QWidget* control : window_->findChildren<QWidget*>())
        QVERIFY2(!control->internalWinId() || control->isWindow(), qPrintable(control->objectName()));
    // Without a family selected the warning is all that happens; the port is not even opened.
    QCOMPARE(port_->calls, 0);
}

void WindowTest::closingEndsTheLoop_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("close button") << "close button";
    QTest::newRow("window menu") << "window menu";
    QTest::newRow("double click on the control box") << "control box";
    QTest::newRow("system close") << "system close";  // Alt+F4, the desktop's close
}

void WindowTest::closingEndsTheLoop() {
    QFETCH(QString, way);
    QVERIFY(showActive());
    QWidget* box = child("suiControlBox");

    // Should the window stay open, the loop is ended with an error instead
    // of hanging the test.
    QTimer guard;
    guard.setSingleShot(true);
    // An exit code of 1 makes the comparison with 0 fail, so a window that stays open shows up as
    // a failed test after 20 seconds.
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    guard.start(std::chrono::seconds(20));
    // A zero timer runs once the loop is going. Closing the window before exec() would leave no
    // last window to close, and the loop would have nothing to end it but the guard.
    QTimer::singleShot(0, this, [&] {
        if (way == QLatin1String("close button")) {
            QTest::mouseClick(child("suiClose"), Qt::LeftButton);
        } else if (way == QLatin1String("window menu")) {
            QTest::mouseClick(box, Qt::LeftButton);
            // If no menu came up, no key is sent and the guard ends the loop.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                QTest::keyClick(menu, Qt::Key_C);
        } else if (way == QLatin1String("control box")) {
            QTest::mouseDClick(box, Qt::LeftButton);
        } else {
            // Closes through the native window's handle and not the widget, the path a close
            // request from the desktop takes.
            window_->windowHandle()->close();
        }
    });
    // Qt quits with code 0 when the last visible window closes, so 0 here means the closing itself
    // ended the loop.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window_->isVisible());
    QCOMPARE(port_->calls, 0);
}

void WindowTest::linkOpensItsAddress_data() {
    QTest::addColumn<QString>("address");  // null: as stored
    QTest::addColumn<QStringList>("opened");
    const QString stored = QStringLiteral("https://vort.example.com/");
    QTest::newRow("stored address") << QString() << QStringList{stored};
    QTest::newRow("blanks around it") << " \thttps://vort.example.com/  " << QStringList{stored};
    // An empty string is not a null one. This row really sets an empty address and expects nothing
    // to open, while the null in the first row leaves the stored address in place.
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blanks only") << " \t " << QStringList{};
}

void WindowTest::linkOpensItsAddress() {
    QFETCH(QString, address);
    QFETCH(QStringList, opened);
    QVERIFY(showActive());
    auto* link = child<skin::LinkLabel>("suiURLLabel1");
    if (!address.isNull())
        link->setUrl(address);
    const QStringList texts = panelTexts();
    // The catcher is shared by the whole run, so addresses opened by earlier rows have to go
    // before the click.
    urls_.opened.clear();

    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(urls_.opened, opened);
    // The click must leave the rest of the window alone: the panels, the selected port and the
    // active state are as before.
    QCOMPARE(panelTexts(), texts);
    QCOMPARE(window_->portName(), QStringLiteral("COM1"));
    QVERIFY(window_->isActiveWindow());
}

void WindowTest::linkLooksLikeALink() {
    QVERIFY(showActive());
    auto* link = child<skin::LinkLabel>("suiURLLabel1");
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // The pointer comes from elsewhere in the window.
    QTest::mouseMove(child("suiForm1"), QPoint(200, 60));
    // With no position given, the pointer goes to the middle of the label. The colour changes when
    // the enter event is handled, hence the retry below.
    QTest::mouseMove(link);
    QTRY_COMPARE(link->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Moving back onto the form gives the label its leave event, and blue must return; a label
    // that stayed red would pass the test up to here.
    QTest::mouseMove(child("suiForm1"), QPoint(200, 60));
    QTRY_COMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

void WindowTest::savePicture() {
    QVERIFY(showActive());
    const QPixmap picture = window_->grab();
    // Divided by the device pixel ratio, so the size is 549x220 on a high-density screen too,
    // where the saved picture has more pixels.
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(549, 220));
    // WINDOW_PICTURE must expand to a string literal, as QStringLiteral accepts nothing else.
    // save() returns false if the file cannot be written, which fails the test.
    QVERIFY(picture.save(QStringLiteral(WINDOW_PICTURE)));
}

// Two classes with Q_OBJECT are defined in this source, so moc's output for them is included after
// it; without that include their signals and slots would not link.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
