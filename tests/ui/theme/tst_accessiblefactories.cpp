// The program's accessibility factories asked about a widget that is being destroyed: they make
// no interface for it, as Qt's own factory makes none. A focused widget's destructor takes its
// focus away and tells assistive technology, which asks the factories for the widget when no
// interface of it is kept; by then only its QWidget part is left, so a factory that describes
// plain widgets would describe it.
#include "ui/theme/AccessibleTree.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/IconTabWidget.h"
#include "ui/widgets/TabPagesAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <QtGui/private/qaccessiblecache_p.h>
#include <QtWidgets/private/qwidget_p.h>

using namespace Qt::StringLiterals;

namespace {

// The widget whose destruction a test watches, and how often a factory was asked about it while
// it was being destroyed.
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

enum class Kind { Field, Decoration, TabPage };

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestAccessibleFactories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noInterfaceForADyingWidget_data();
    void noInterfaceForADyingWidget();
};

void TestAccessibleFactories::initTestCase()
{
    UI::Theme::apply(*qApp);
    UI::TabPagesAccessible::install();
    QAccessible::installFactory(&countDying);
}

void TestAccessibleFactories::noInterfaceForADyingWidget_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("a focused field") << Kind::Field;
    QTest::newRow("a focused decoration") << Kind::Decoration;
    QTest::newRow("a focused page of the tabs") << Kind::TabPage;
}

void TestAccessibleFactories::noInterfaceForADyingWidget()
{
    QFETCH(Kind, kind);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QWidget *target = nullptr;
    if (kind == Kind::TabPage) {
        auto *tabs = new UI::IconTabWidget(&window);
        layout->addWidget(tabs);
        target = new QWidget(tabs->pageParent());
        target->setFocusPolicy(Qt::StrongFocus);
        tabs->addTab(target, u"Summary"_s);
    } else {
        target = kind == Kind::Field ? static_cast<QWidget *>(new QLineEdit(&window))
                                     : new QPushButton(&window);
        if (kind == Kind::Decoration)
            UI::Theme::markDecorative(target);
        layout->addWidget(target);
    }
    // Whether Qt keeps an interface of it late in its destructor, after its focus has gone.
    // Connected first, so that it runs before Qt's cache lets go of interfaces it made earlier.
    bool kept = true;
    QObject context;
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
    delete target;
    s_watched = nullptr;

    QVERIFY(s_askedWhileDying > 0);
    QVERIFY2(!kept, "an interface was made for the widget while it was being destroyed");
}

QTEST_MAIN(TestAccessibleFactories)
#include "tst_accessiblefactories.moc"
