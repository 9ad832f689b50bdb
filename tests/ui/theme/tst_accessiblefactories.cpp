// The program's accessibility factories asked about a widget that is being destroyed: they make
// no interface for it, as Qt's own factory makes none. A focused widget's destructor takes its
// focus away and tells assistive technology, which asks the factories for the widget when no
// interface of it is kept; by then only its QWidget part is left, so a factory that describes
// plain widgets would describe it.
#include "DyingWidgetProbe.h"
#include "ui/theme/AccessibleTree.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/IconTabWidget.h"
#include "ui/widgets/TabPagesAccessible.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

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
    const std::optional<DyingWidgetProbe::Report> report
            = DyingWidgetProbe::destroyFocused(window, target, [target] { delete target; });
    QVERIFY(report);
    QVERIFY(report->askedWhileDying > 0);
    QVERIFY2(!report->kept, "an interface was made for the widget while it was being destroyed");
}

QTEST_MAIN(TestAccessibleFactories)
#include "tst_accessiblefactories.moc"
