// The Summary's table of sessions asked about a cell, header or panel that is being destroyed (a
// reload of the list deletes the focused cell): no interface is made for it. By then only its
// QWidget part is left, and a header would be described as the label it no longer is.
#include "DyingWidgetProbe.h"
#include "ui/main/SessionTable.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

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

    QWidget *target = part == Part::Cell ? cell : part == Part::Header ? header : panel;
    target->setFocusPolicy(Qt::StrongFocus);
    const std::optional<DyingWidgetProbe::Report> report
            = DyingWidgetProbe::destroyFocused(window, target, [&] {
                  if (part == Part::Panel)
                      table.setParent(nullptr);
                  delete target;
              });
    QVERIFY(report);
    QVERIFY(report->askedWhileDying > 0);
    QVERIFY2(!report->kept, "an interface was made for the part while it was being destroyed");
}

QTEST_MAIN(TestSessionTable)
#include "tst_sessiontable.moc"
