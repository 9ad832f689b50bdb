/*
 * Exercises the company picker of the sign-in flow. Rows are sorted by name without regard to
 * case. A company whose endpoint matches the one stored under lastSelectedCompanyEndpoint moves to
 * the top and carries the recent pill. Choosing a row, by mouse or keyboard, stores that endpoint
 * before onCompanySelected runs. rowsOf and rowButton read the rows in layout order straight from
 * the CompanySelection_List layout, and init removes the stored key so each test starts with
 * nothing remembered unless it sets it.
 */
#include "TestEnvironment.h"

#include "SignInPageFixture.h"
#include "storage/Preferences.h"
#include "ui/signin/CompanySelectionView.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using Models::LoginCompany;
using SignInTest::child;
using UI::CompanySelectionView;

namespace {

// Preferences key the view reads for the last chosen endpoint and writes when a row is chosen;
// init removes it before each test.
const QString endpointKey = u"lastSelectedCompanyEndpoint"_s;

// The rows in layout order, each as its name, with "*" when it carries the pill.
QStringList rowsOf(const CompanySelectionView &page)
{
    QStringList rows;
    const QLayout *list = child<QWidget>(&page, u"CompanySelection_List"_s)->layout();
    for (int i = 0; i < list->count(); ++i) {
        const QWidget *row = list->itemAt(i)->widget();
        const QList<QWidget *> parts = row->findChildren<QWidget *>();
        // A row counts as recent when any descendant widget has the recentpill property set to
        // true.
        const bool recent = std::any_of(parts.cbegin(), parts.cend(), [](const QWidget *part) {
            return part->property("recentpill").toBool();
        });
        // Names come from each row's accessibleName, for example "Gamma*" for a recent Gamma row.
        rows.append(row->accessibleName() + (recent ? u"*"_s : QString()));
    }
    return rows;
}

QPushButton *rowButton(const CompanySelectionView &page, int index)
{
    const QLayout *list = child<QWidget>(&page, u"CompanySelection_List"_s)->layout();
    // The index is in layout order, after sorting and the recent move, not the order of the list
    // passed in; the cast yields null if that row is not a QPushButton.
    return qobject_cast<QPushButton *>(list->itemAt(index)->widget());
}

// Given unsorted and mixed in case; sorted without regard to case they read alpha, Beta, Gamma.
const QList<LoginCompany> companies = {
    { u"Gamma"_s, u"https://gamma.example.com"_s },
    { u"alpha"_s, u"https://alpha.example.com"_s },
    { u"Beta"_s, u"https://beta.example.com"_s },
};

} // namespace

class TestCompanySelectionView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void ordersRowsAndMarksTheRecentCompany_data();
    void ordersRowsAndMarksTheRecentCompany();
    void storesEndpointBeforeReportingChoice();
    void keyboardPicksTheFocusedRow_data();
    void keyboardPicksTheFocusedRow();
    void replacesRowsAndHidesError();
    void showsErrorOnlyForText();
};

void TestCompanySelectionView::initTestCase()
{
    // Pins the default locale to US English so the results do not depend on the machine running
    // the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SignInTest::usePalette(u"pink"_s);
}

void TestCompanySelectionView::init()
{
    Storage::Preferences::instance().remove(endpointKey);
}

void TestCompanySelectionView::ordersRowsAndMarksTheRecentCompany_data()
{
    QTest::addColumn<QList<LoginCompany>>("offered");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("rows");
    // With nothing stored, the rows are only sorted, and none carries the pill.
    QTest::newRow("nothing stored")
            << companies << QString() << QStringList{ u"alpha"_s, u"Beta"_s, u"Gamma"_s };
    QTest::newRow("stored third moves first") << companies << u"https://gamma.example.com"_s
                                              << QStringList{ u"Gamma*"_s, u"alpha"_s, u"Beta"_s };
    // An endpoint that matches no offered company changes neither order nor pills.
    QTest::newRow("stored matches none") << companies << u"https://gone.example.com"_s
                                         << QStringList{ u"alpha"_s, u"Beta"_s, u"Gamma"_s };
    QList<LoginCompany> twins = companies;
    twins.append({ u"Delta"_s, u"https://beta.example.com"_s });
    // Beta and Delta share an endpoint: only Beta, the first in sorted order, moves to the top,
    // Delta keeps its sorted place after alpha, and both get the pill.
    QTest::newRow("two matches: one moves, both marked")
            << twins << u"https://beta.example.com"_s
            << QStringList{ u"Beta*"_s, u"alpha"_s, u"Delta*"_s, u"Gamma"_s };
}

void TestCompanySelectionView::ordersRowsAndMarksTheRecentCompany()
{
    QFETCH(QList<LoginCompany>, offered);
    QFETCH(QString, stored);
    QFETCH(QStringList, rows);
    // An empty value leaves the key absent, as init left it.
    if (!stored.isEmpty())
        Storage::Preferences::instance().setValue(endpointKey, stored);
    CompanySelectionView page;
    // The second argument is the name shown in the greeting, as the empty-name case in
    // replacesRowsAndHidesError shows.
    page.setCompanies(offered, u"Dana"_s);
    QCOMPARE(rowsOf(page), rows);
}

void TestCompanySelectionView::storesEndpointBeforeReportingChoice()
{
    CompanySelectionView page;
    QVERIFY(SignInTest::showPage(&page));
    QString storedAtCallback;
    QList<LoginCompany> chosen;
    page.onCompanySelected = [&](const LoginCompany &company) {
        // Read inside the callback, so this proves the endpoint is already saved at the moment the
        // choice is reported.
        storedAtCallback = Storage::Preferences::instance().value(endpointKey).toString();
        chosen.append(company);
    };
    page.setCompanies(companies, u"Dana"_s);
    page.showError(u"Something went wrong. Please try again."_s);
    // Row 1 is Beta because the rows are sorted alpha, Beta, Gamma; Beta is companies[2] in the
    // list as given.
    QTest::mouseClick(rowButton(page, 1), Qt::LeftButton); // Beta
    QCOMPARE(chosen, QList<LoginCompany>{ companies[2] });
    QCOMPARE(storedAtCallback, u"https://beta.example.com"_s);
    // Choosing a row hides the error that was showing before it.
    QVERIFY(child<QLabel>(&page, u"CompanySelection_ErrorLabel"_s)->isHidden());

    // Offering the same list again now puts Beta first with the pill, from the endpoint the click
    // just saved.
    page.setCompanies(companies, u"Dana"_s);
    QCOMPARE(rowsOf(page), (QStringList{ u"Beta*"_s, u"alpha"_s, u"Gamma"_s }));
}

void TestCompanySelectionView::keyboardPicksTheFocusedRow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("Return on the first row") << int(Qt::Key_Return) << 0 << u"alpha"_s;
    QTest::newRow("Enter on the first row") << int(Qt::Key_Enter) << 0 << u"alpha"_s;
    QTest::newRow("Space on the first row") << int(Qt::Key_Space) << 0 << u"alpha"_s;
    QTest::newRow("Return after a Tab") << int(Qt::Key_Return) << 1 << u"Beta"_s;
}

// The page opens with the first row focused, ready for the keyboard.
void TestCompanySelectionView::keyboardPicksTheFocusedRow()
{
    QFETCH(int, key);
    QFETCH(int, tabs);
    QFETCH(QString, chosen);
    CompanySelectionView page;
    QStringList picked;
    page.onCompanySelected
            = [&picked](const LoginCompany &company) { picked.append(company.name); };
    page.setCompanies(companies, u"Dana"_s);
    QVERIFY(SignInTest::showPage(&page));
    page.activateWindow();
    // If the window is not activated within 2 s, activation is forced so the key clicks below
    // reach it.
    if (!QTest::qWaitForWindowActive(&page, 2000))
        QApplication::setActiveWindow(&page);
    // The window's focus widget: test windows beside this one may take the activation.
    QTRY_COMPARE(page.focusWidget(), rowButton(page, 0));
    // Each Tab moves focus from one row to the next, so one Tab from alpha lands on Beta.
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(page.focusWidget(), Qt::Key_Tab);

    // Return, Enter and Space each pick the focused row, exactly once.
    QTest::keyClick(page.focusWidget(), Qt::Key(key));
    QCOMPARE(picked, QStringList{ chosen });
}

void TestCompanySelectionView::replacesRowsAndHidesError()
{
    CompanySelectionView page;
    page.setCompanies(companies, u"Dana"_s);
    page.showError(u"Something went wrong. Please try again."_s);
    page.setCompanies({ { u"Solo"_s, u"https://solo.example.com"_s } }, u"Kim"_s);
    // The replaced rows go away through posted DeferredDelete events; flushing them now keeps old
    // rows out of the counts below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QCOMPARE(rowsOf(page), QStringList{ u"Solo"_s });
    // Exactly one button named companyRow is left, so no row from the first list lingers.
    QCOMPARE(child<QWidget>(&page, u"CompanySelection_List"_s)
                     ->findChildren<QPushButton *>(u"companyRow"_s)
                     .size(),
             1);
    QVERIFY(child<QLabel>(&page, u"CompanySelection_ErrorLabel"_s)->isHidden());

    // An empty list and an empty name leave no rows, and the greeting keeps the space before the
    // comma.
    page.setCompanies({}, QString());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(rowsOf(page).isEmpty());
    const QList<QLabel *> labels = page.findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
        return label->text()
               == u"Hi , you have access to multiple companies. Select one to continue."_s;
    }));
}

void TestCompanySelectionView::showsErrorOnlyForText()
{
    CompanySelectionView page;
    QVERIFY(SignInTest::showPage(&page));
    auto *error = child<QLabel>(&page, u"CompanySelection_ErrorLabel"_s);
    QVERIFY(error->isHidden());
    page.showError(u"<b>Failed</b>"_s);
    QVERIFY(error->isVisible());
    // The message is set as plain text, so markup such as the bold tags is shown literally, not
    // rendered.
    QCOMPARE(error->textFormat(), Qt::PlainText);
    // An empty message hides the label again.
    page.showError(QString());
    QVERIFY(error->isHidden());
}

CLOCKWARDEN_TEST_MAIN(TestCompanySelectionView)
#include "tst_companyselectionview.moc"
