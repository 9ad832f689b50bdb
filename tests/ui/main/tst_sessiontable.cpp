// The Summary's table of sessions asked about a cell, header or panel that is being destroyed (a
// reload of the list deletes the focused cell): no interface is made for it. By then only its
// QWidget part is left, and a header would be described as the label it no longer is.
#include "ui/main/SessionTable.h"
#include "ui/theme/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <QtGui/private/qaccessiblecache_p.h>
#include <QtWidgets/private/qwidget_p.h>

using namespace Qt::StringLiterals;

namespace {

QObject *s_watched = nullptr;
int s_askedWhileDying = 0;

// Installed after the program's factories, so asked before them; makes nothing.
QAccessibleInterface *countDying(const QString & /*className*/, QObject *object)
{
    if (object && object == s_watched
        && QWidgetPrivate::get(static_cast<QWidget *>(object))->data.in_destructor)
        ++s_askedWhileDying;
    return nullptr;
}

enum class Part { Cell, Header, Panel };

} // namespace

Q_DECLARE_METATYPE(Part)

class TestSessionTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noInterfaceForADyingPart_data();
    void noInterfaceForADyingPart();
};

void TestSessionTable::initTestCase()
{
    UI::Theme::apply(*qApp);
}

void TestSessionTable::noInterfaceForADyingPart_data()
{
    QTest::addColumn<Part>("part");
    QTest::newRow("a focused cell") << Part::Cell;
    QTest::newRow("a focused header") << Part::Header;
    QTest::newRow("the focused panel") << Part::Panel;
}

void TestSessionTable::noInterfaceForADyingPart()
{
    QFETCH(Part, part);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new QWidget(&window);
    layout->addWidget(panel);
    auto *rows = new QVBoxLayout(panel);
    auto *header = new QLabel(u"Task"_s, panel);
    rows->addWidget(header);
    UI::SessionTable table(panel, { header });
    auto *cell = new QLabel(u"Writing"_s, panel);
    rows->addWidget(cell);
    table.addRow({ cell });
    // The factory is installed with the first table: after it, this one is asked first.
    QAccessible::installFactory(&countDying);

    QWidget *target = part == Part::Cell ? cell : part == Part::Header ? header : panel;
    target->setFocusPolicy(Qt::StrongFocus);
    bool kept = true;
    QObject context;
    // Connected first, so that it runs before Qt's cache lets go of interfaces it made earlier.
    connect(target, &QObject::destroyed, &context, [&kept](QObject *object) {
        kept = QAccessibleCache::instance()->containsObject(object);
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    // None kept, as for a widget no reader has asked about yet.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(target))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));

    s_watched = target;
    s_askedWhileDying = 0;
    if (part == Part::Panel)
        table.setParent(nullptr);
    delete target;
    s_watched = nullptr;
    QAccessible::removeFactory(&countDying);

    QVERIFY(s_askedWhileDying > 0);
    QVERIFY2(!kept, "an interface was made for the part while it was being destroyed");
}

QTEST_MAIN(TestSessionTable)
#include "tst_sessiontable.moc"
