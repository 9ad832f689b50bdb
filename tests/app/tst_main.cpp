/*
 * Runs the built program as a child process under a fresh XDG root and checks what shows from
 * outside: refusal to start without a display, an orderly exit on termination signals, and the
 * permissions of the files it creates. startProgram forces the xcb platform and waits for the
 * database file and the "starting" log line, so each test signals a program that is fully wired.
 * The log under the root's logs folder is read back as evidence.
 */
#include "ChildProcess.h"
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString readLog(const FreshXdgRoot &root)
{
    QFile file(root.logsDir() + "/app.log"_L1);
    // A missing log reads as empty text, so any check against it fails.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Starts the program on the test's display with its own folders, and waits until it has wired
// its services (the database exists).
bool startProgram(QProcess &program, const FreshXdgRoot &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(CLOCKWARDEN_PROGRAM), {});
    if (!program.waitForStarted())
        return false;
    const QString database = root.dataDir() + "/clockwarden.sqlite"_L1;
    // Polls every 50 ms for up to 30 s and needs both the database file and the log line.
    for (int waited = 0; waited < 30000; waited += 50) {
        if (QFileInfo::exists(database) && readLog(root).contains("starting"_L1))
            return true;
        // A program that died while starting fails at once instead of waiting out the 30 s.
        if (program.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

// The program itself, started as a child process.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithoutDisplay_data();
    void refusesWithoutDisplay();
    void terminationSignalQuitsInOrder_data();
    void terminationSignalQuitsInOrder();
    void createdFilesArePrivate();
};

void TestMain::terminationSignalQuitsInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM (logout)") << SIGTERM << u"SIGTERM"_s;
    QTest::newRow("SIGINT (Ctrl-C)") << SIGINT << u"SIGINT"_s;
    QTest::newRow("SIGHUP (terminal closed)") << SIGHUP << u"SIGHUP"_s;
}

void TestMain::terminationSignalQuitsInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);
    const FreshXdgRoot root;
    QProcess program;
    QVERIFY(startProgram(program, root));

    // kill sends the row's exact signal; QProcess::terminate could only send SIGTERM.
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    const bool finished = program.waitForFinished(30000);
    // A hung program is stopped before the check fails, so it does not outlive the test.
    if (!finished)
        TestSupport::stopChildProcess(program);
    QVERIFY(finished);
    // A handled signal ends in a normal exit with code 0, not a death by the signal.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString log = readLog(root);
    QVERIFY2(log.contains(u"[INFO] [config] Received %1; quitting"_s.arg(name)), qPrintable(log));
    // The orderly end released the instance lock.
    QVERIFY(!QFileInfo::exists(
            root.path(u"runtime/tembrix-clockwarden/tembrix-clockwarden.lock"_s)));
}

void TestMain::createdFilesArePrivate()
{
    // A desktop session's usual umask, which would leave everything readable by all.
    const mode_t previous = ::umask(022);
    const FreshXdgRoot root;
    QProcess program;
    const bool started = startProgram(program, root);
    ::umask(previous);
    QVERIFY(started);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));

    QStringList open;
    int checked = 0;
    QDirIterator it(QFileInfo(root.home()).path(),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The home folder itself is the fixture's.
        if (path == root.home())
            continue;
        struct stat info
        {
        };
        // lstat looks at a link itself, not its target; links are skipped because their mode bits
        // are not used on Linux.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        if (S_ISLNK(info.st_mode))
            continue;
        ++checked;
        // Any group or other bit fails: mode 0644 gives 0644 & 077 = 044 and is listed as "644
        // path".
        if ((info.st_mode & 077) != 0)
            open << u"%1 %2"_s.arg(info.st_mode & 0777, 0, 8).arg(path);
    }
    QVERIFY2(open.isEmpty(), qPrintable(open.join(u'\n')));
    // The database, the log and their folders at least.
    QVERIFY(checked >= 8);
}

void TestMain::refusesWithoutDisplay_data()
{
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<bool>("xdgFolders");
    QTest::newRow("nothing set") << QString() << true;
    // The session claims X11, but there is no display to open.
    QTest::newRow("x11 without DISPLAY") << u"x11"_s << true;
    // The folders would then be the home's own, ~/.local/state among them.
    QTest::newRow("no XDG folders named") << QString() << false;
}

void TestMain::refusesWithoutDisplay()
{
    QFETCH(QString, sessionType);
    QFETCH(bool, xdgFolders);
    const FreshXdgRoot root;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removes every variable the program could use to find or force a display, leaving only the
    // row's settings.
    for (const QString &name : { u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s,
                                 u"TEMBRIX_FORCE_PLATFORM"_s, u"XDG_SESSION_TYPE"_s }) {
        env.remove(name);
    }
    if (!sessionType.isEmpty())
        env.insert(u"XDG_SESSION_TYPE"_s, sessionType);
    if (!xdgFolders) {
        for (const QString &name : { u"XDG_CONFIG_HOME"_s, u"XDG_DATA_HOME"_s, u"XDG_STATE_HOME"_s,
                                     u"XDG_RUNTIME_DIR"_s }) {
            env.remove(name);
        }
    }

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CLOCKWARDEN_PROGRAM), {});
    // The program must exit on its own with code 1.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);

    const QString text = u"No display server detected (DISPLAY/XDG_SESSION_TYPE unset). Tembrix "
                         u"Clockwarden requires an X11 graphical session to run."_s;
    QVERIFY(QString::fromUtf8(program.readAllStandardError()).contains(text));

    // A program that never ran leaves nothing behind: no log or crash folder, no instance lock.
    QStringList made;
    // The same walk as in createdFilesArePrivate; any entry other than the home means the program
    // wrote something before refusing.
    QDirIterator it(QFileInfo(root.home()).path(),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != root.home())
            made << path;
    }
    QVERIFY2(made.isEmpty(), qPrintable(made.join(u'\n')));
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestMain)
#include "tst_main.moc"
