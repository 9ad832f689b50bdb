/*
 * Drives the Export logs button of SettingsView from click to result: each test builds a fresh
 * view, arms a DialogAnswer that waits for the program's own QFileDialog, clicks the button, then
 * checks the status label, the written file and what the dialog was opened with. All tests write
 * into one shared temporary folder and run in declaration order, so the first sees an empty log.
 * The portal tests start a TestSupport::FakePortal and read back the SaveFile call it recorded;
 * the program's own dialog should appear only when the portal refuses or goes away. Home redirects
 * HOME for a test so the starting folder can be checked.
 */
#include "FakePortal.h"
#include "FileFixtures.h"
#include "TestEnvironment.h"

#include "core/SessionManager.h"
#include "storage/Log.h"
#include "ui/main/SaveFileChooser.h"
#include "ui/main/SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

using namespace Qt::StringLiterals;
using UI::SettingsView;

namespace {

// Answers the next file dialog of the program's own once it is up (no desktop portal runs here
// unless a test starts the stand-in). An empty path cancels it; with forceAccept the dialog is
// closed as accepted without its own check of the name, which would otherwise open a chosen
// folder instead of returning it.
class DialogAnswer final : public QObject
{
public:
    DialogAnswer(const QString &path, bool forceAccept = false)
    {
        // The dialog runs its own event loop inside the click, so only a timer can reach it; it
        // checks every 10 ms until a visible QFileDialog is the active modal widget. The timer is
        // parented to this object, so it stops when the answer is destroyed.
        auto *timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [this, timer, path, forceAccept] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped first so each DialogAnswer answers one dialog only, and a dialog opened
            // later is left alone.
            timer->stop();
            // Recorded before the dialog is touched: the first selected file is the path the
            // program suggested, or an empty string when there is none.
            suggested = dialog->selectedFiles().value(0);
            caption = dialog->windowTitle();
            size = dialog->size();
            // The object name of the file list inside Qt's own dialog; when it is absent,
            // nameColumn stays 0.
            if (auto *list = dialog->findChild<QTreeView *>(u"treeView"_s))
                nameColumn = list->header()->sectionSize(0);
            // Set before the dialog is closed, so a cancel also counts as an answer for exportTo's
            // wait.
            answered = true;
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed as a user would: once the name field has the focus, selectFile() leaves it.
            dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(path);
            // Both are protected in QFileDialog; the calls still reach its overrides.
            auto *base = static_cast<QDialog *>(dialog);
            if (forceAccept)
                base->done(QDialog::Accepted);
            else
                base->accept();
        });
        timer->start();
    }

    // Filled in once, when the dialog is first seen, and read by the tests after the export.
    bool answered = false;
    QString suggested;
    QString caption;
    QSize size;
    int nameColumn = 0;
};

// Each test owns one, which shows a SettingsView over a test SessionManager and finds the export
// button and status label by object name; a renamed child leaves its pointer null.
struct ViewUnderTest
{
    ViewUnderTest()
    {
        view.show();
        button = view.findChild<QPushButton *>(u"Settings_ExportLogsButton"_s);
        status = view.findChild<QLabel *>(u"Settings_ExportStatusLabel"_s);
    }

    // Clicks Export logs and answers the dialog that opens; false when none did.
    bool exportTo(const QString &path, bool forceAccept = false)
    {
        // Created before the click, because the click only returns once the dialog closes.
        // Assigning a new one destroys the previous answer and its timer, so only one answer waits
        // at a time.
        answer = std::make_unique<DialogAnswer>(path, forceAccept);
        QTest::mouseClick(button, Qt::LeftButton);
        // Waits up to 20 s; false when no dialog of the program's own was seen in that time.
        return QTest::qWaitFor([this] { return answer->answered; }, 20000);
    }

    // Declared before view, because members are built in declaration order and the view is built
    // from the engine.
    Core::SessionManager engine{ Core::SessionManager::TestInstance() };
    SettingsView view{ engine };
    QPushButton *button = nullptr;
    QLabel *status = nullptr;
    std::unique_ptr<DialogAnswer> answer;
};

// HOME pointed elsewhere for one test; the previous value comes back when it goes.
class Home final
{
public:
    explicit Home(const QString &path)
        : m_saved(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(path));
    }
    ~Home() { qputenv("HOME", m_saved); }
    // Copying is deleted so that only one object puts the saved value back.
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;

private:
    QByteArray m_saved;
};

void logSomething()
{
    // Installed before writing, so the line ends up in the log the export reads; tests that need a
    // non-empty log call this first.
    Core::Log::install();
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info, u"something"_s);
}

// Anchored at both ends, so only a bare file name matches, not a full path; callers reduce the
// path with QFileInfo::fileName first.
const QRegularExpression kSuggestedName(u"^tembrix-clockwarden-log-\\d{8}-\\d{6}\\.txt$"_s);

} // namespace

class TestSettingsViewExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In this order: the first runs before anything was logged.
    void emptyLogFolderFails();
    void exportRedactsTokens();
    void folderAsDestinationFails();
    void cancelKeepsTheStatus();
    void opensInDocumentsElseHome_data();
    void opensInDocumentsElseHome();
    void ownDialogShowsWholeColumns();
    void desktopDialogThroughThePortal_data();
    void desktopDialogThroughThePortal();

private:
    // Shared by every test in this object and removed with it; the tests use distinct file names
    // because earlier files remain.
    QTemporaryDir m_out;
};

void TestSettingsViewExport::emptyLogFolderFails()
{
    // Before any export the status label is empty; afterwards no file was created, yet the dialog
    // had still offered a timestamped name under the Export logs caption.
    ViewUnderTest ui;
    QCOMPARE(ui.status->text(), QString());
    QVERIFY(ui.exportTo(m_out.filePath(u"log.txt"_s)));
    QCOMPARE(ui.status->text(), u"Export failed: no log content found"_s);
    QVERIFY(!QFile::exists(m_out.filePath(u"log.txt"_s)));
    const QString suggested = QFileInfo(ui.answer->suggested).fileName();
    QVERIFY2(kSuggestedName.match(suggested).hasMatch(), qPrintable(suggested));
    QCOMPARE(ui.answer->caption, u"Export logs"_s);
}

void TestSettingsViewExport::exportRedactsTokens()
{
    Core::Log::install();
    const QString token = u"abcDEF0123456789secretvalue"_s;
    // The header name stays in the export but the token after it does not, so redaction removes
    // only the secret value.
    Core::Log::write(Core::Log::Category::Auth, Core::Log::Level::Info,
                     u"sent Authorization: Bearer %1"_s.arg(token));
    ViewUnderTest ui;
    const QString path = m_out.filePath(u"exported.txt"_s);
    QVERIFY(ui.exportTo(path));
    QCOMPARE(ui.status->text(), u"Saved (secrets redacted)."_s);
    const QString text = QString::fromUtf8(TestSupport::readFile(path));
    QVERIFY2(text.contains(u"sent Authorization: Bearer"_s), qPrintable(text));
    QVERIFY(!text.contains(token));
}

void TestSettingsViewExport::folderAsDestinationFails()
{
    ViewUnderTest ui;
    const QString folder = m_out.filePath(u"folder"_s);
    QVERIFY(QDir().mkpath(folder));
    // Opening a folder for writing fails, and its errorString is the exact text the view must show
    // after "Export failed: ".
    QFile probe(folder);
    QVERIFY(!probe.open(QIODevice::WriteOnly));
    // forceAccept is needed here, since Qt's dialog would otherwise enter the folder and stay
    // open.
    QVERIFY(ui.exportTo(folder, true));
    QCOMPARE(ui.status->text(), u"Export failed: %1"_s.arg(probe.errorString()));
}

void TestSettingsViewExport::cancelKeepsTheStatus()
{
    ViewUnderTest ui;
    QVERIFY(ui.exportTo(m_out.filePath(u"first.txt"_s)));
    QCOMPARE(ui.status->text(), u"Saved (secrets redacted)."_s);
    // An empty path cancels the dialog, and the status of the earlier export must remain.
    QVERIFY(ui.exportTo(QString()));
    QCOMPARE(ui.status->text(), u"Saved (secrets redacted)."_s);
    // Asked again after a cancel: the first question is over.
    QVERIFY(ui.exportTo(m_out.filePath(u"second.txt"_s)));
    QVERIFY(QFile::exists(m_out.filePath(u"second.txt"_s)));
}

void TestSettingsViewExport::opensInDocumentsElseHome_data()
{
    // One row creates Documents under the temporary home; the other leaves only the home folder.
    QTest::addColumn<bool>("documents");
    QTest::newRow("with a Documents folder") << true;
    QTest::newRow("without one") << false;
}

// Never in the program's working directory (where Qt's dialog went when the desktop folder the
// program asked for did not exist).
void TestSettingsViewExport::opensInDocumentsElseHome()
{
    QFETCH(bool, documents);
    QTemporaryDir home;
    // Declared before ui, so the view is destroyed first, HOME is restored next and the temporary
    // home is removed last.
    const Home pointed(home.path());
    if (documents)
        QVERIFY(QDir(home.path()).mkdir(u"Documents"_s));
    const QString folder = documents ? home.filePath(u"Documents"_s) : home.path();
    // The folder choice is checked directly first, so a failure here points at it rather than at
    // the dialog.
    QCOMPARE(UI::SaveFileChooser::documentsFolder(), folder);

    ViewUnderTest ui;
    QVERIFY(ui.exportTo(QString()));
    // Cancelling still records the suggested path, and its folder is where the dialog opened.
    QCOMPARE(QFileInfo(ui.answer->suggested).absolutePath(), folder);
}

void TestSettingsViewExport::ownDialogShowsWholeColumns()
{
    logSomething();
    ViewUnderTest ui;
    QVERIFY(ui.exportTo(QString()));
    // The dialog must open at no less than 700 by 440 pixels.
    QVERIFY2(ui.answer->size.width() >= 700 && ui.answer->size.height() >= 440,
             qPrintable(u"%1x%2"_s.arg(ui.answer->size.width()).arg(ui.answer->size.height())));
    // The name column must be at least as wide as the suggested file name drawn in the view's
    // font, so the name shows without being cut off.
    const int nameWidth
            = ui.view.fontMetrics().horizontalAdvance(QFileInfo(ui.answer->suggested).fileName());
    QVERIFY2(ui.answer->nameColumn >= nameWidth,
             qPrintable(u"%1 < %2"_s.arg(ui.answer->nameColumn).arg(nameWidth)));
}

void TestSettingsViewExport::desktopDialogThroughThePortal_data()
{
    // behaviour tells the portal how to reply to SaveFile, portalQuits stops it after the call,
    // ownDialog says whether the program's own dialog must then open, and written whether the file
    // must exist.
    QTest::addColumn<QJsonObject>("behaviour");
    QTest::addColumn<bool>("portalQuits");
    QTest::addColumn<bool>("ownDialog");
    QTest::addColumn<bool>("written");
    // Response code 0 is success in the desktop portal's Request protocol, 1 is a cancel by the
    // user, and 2 is any other end.
    QTest::newRow("a file chosen") << QJsonObject{ { u"code"_s, 0 } } << false << false << true;
    QTest::newRow("cancelled") << QJsonObject{ { u"code"_s, 1 } } << false << false << false;
    // GNOME's dialog answers so for Escape: no second dialog.
    QTest::newRow("ended otherwise") << QJsonObject{ { u"code"_s, 2 } } << false << false << false;
    // An UnknownMethod error means the portal cannot handle the call, so the program's own dialog
    // must open and write the file.
    QTest::newRow("refused") << QJsonObject{ { u"error"_s,
                                               u"org.freedesktop.DBus.Error.UnknownMethod"_s } }
                             << false << true << true;
    // The portal never replies and is stopped after the call; the program must notice and fall
    // back to its own dialog.
    QTest::newRow("gone while asking")
            << QJsonObject{ { u"respond"_s, false } } << true << true << true;
}

// The desktop's own dialog over the window where the session has the portal; the program's own
// only when the portal cannot ask.
void TestSettingsViewExport::desktopDialogThroughThePortal()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(bool, portalQuits);
    QFETCH(bool, ownDialog);
    QFETCH(bool, written);
    logSomething();
    TestSupport::FakePortal portal;
    QVERIFY(portal.start());
    // One file per row, named from the data tag with spaces turned into dashes, so "a file chosen"
    // writes portal-a-file-chosen.txt.
    const QString path = m_out.filePath(
            u"portal-%1.txt"_s.arg(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-')));
    // The uri the portal returns as the chosen file, added to every row so that success writes
    // exactly to path.
    behaviour.insert(
            u"results"_s,
            QJsonObject{ { u"uris"_s, QJsonArray{ QUrl::fromLocalFile(path).toString() } } });
    portal.configure(u"SaveFile"_s, behaviour);

    ViewUnderTest ui;
    QVERIFY(QTest::qWaitForWindowExposed(&ui.view));
    // Armed before the click and kept on the stack; it answers the program's own dialog with the
    // same path, if one opens.
    DialogAnswer own(path);
    QTest::mouseClick(ui.button, Qt::LeftButton);
    // The recorded call is copied before the portal may be stopped.
    QTRY_COMPARE_WITH_TIMEOUT(portal.calls(u"SaveFile"_s).size(), 1, 20000);
    const QJsonObject call = portal.calls(u"SaveFile"_s).first().toObject();
    if (portalQuits)
        portal.stop();
    if (ownDialog)
        QTRY_VERIFY_WITH_TIMEOUT(own.answered, 20000);
    // The program's own dialog first opens once the portal has answered; a loaded machine takes
    // its time.
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(path) == written, qPrintable(ui.status->text()), 20000);
    QCOMPARE(ui.status->text(), written ? u"Saved (secrets redacted)."_s : QString());
    // No modal dialog may be left open once the export has finished.
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(own.answered, ownDialog);

    const QJsonArray args = call.value(u"args"_s).toArray();
    // Each argument is recorded as a pair whose second element is the value; the parent window is
    // "x11:" followed by the window id in hex, so an id of 0x3a00007 gives "x11:3a00007".
    QCOMPARE(args.at(0).toArray().at(1).toString(),
             u"x11:"_s + QString::number(ui.view.window()->winId(), 16));
    QCOMPARE(args.at(1).toArray().at(1).toString(), u"Export logs"_s);
    const QJsonObject options = call.value(u"options"_s).toObject();
    QCOMPARE(options.value(u"modal"_s).toArray().at(1).toBool(), true);
    QVERIFY(kSuggestedName.match(options.value(u"current_name"_s).toArray().at(1).toString())
                    .hasMatch());
    // The portal protocol sends current_folder as a byte array ending in a NUL, recorded here as a
    // list of integers and rebuilt byte by byte.
    QByteArray folder;
    for (const QJsonValue byte : options.value(u"current_folder"_s).toArray().at(1).toArray())
        folder.append(char(byte.toInt()));
    QCOMPARE(folder, QFile::encodeName(UI::SaveFileChooser::documentsFolder()) + '\0');
    // Each filter is a name with a list of pairs; in the portal protocol kind 0 marks a glob
    // pattern.
    QCOMPARE(options.value(u"filters"_s).toArray().at(1).toVariant(),
             QVariant(QVariantList{
                     QVariantList{ u"Log files"_s, QVariantList{ QVariantList{ 0, u"*.txt"_s } } },
                     QVariantList{ u"All files"_s, QVariantList{ QVariantList{ 0, u"*"_s } } } }));
}

CLOCKWARDEN_TEST_MAIN(TestSettingsViewExport)
#include "tst_settingsview_export.moc"
