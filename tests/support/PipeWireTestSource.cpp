/*
 * Runs the pw-test-source helper as a child process and reads its standard output line by line:
 * first for the node id, then for the "streaming" line. It ends the helper through stop(), which
 * the destructor also calls. nodeId() and waitUntilStreaming() only mean something after start()
 * returned true.
 */
#include "PipeWireTestSource.h"

#include <QTest>

#include "ChildProcess.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

QString helperPath()
{
    // An unset or empty variable falls back to the helper path built into the test program.
    const QString helper = qEnvironmentVariable("CLOCKWARDEN_HELPER_PW_TEST_SOURCE");
    return helper.isEmpty() ? QStringLiteral(CLOCKWARDEN_PW_TEST_SOURCE) : helper;
}

} // namespace

PipeWireTestSource::~PipeWireTestSource()
{
    stop();
}

bool PipeWireTestSource::start(const Options &options)
{
    // Without this variable the helper would have no daemon to join, so nothing is started.
    if (qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR")) {
        qWarning("no PipeWire daemon: register the test with the PipeWire runner");
        return false;
    }
    // The colour goes as six zero-padded hex digits and the size as WxH: Qt::red gives "ff0000"
    // and the default size gives "64x48".
    QStringList arguments{
        u"--format"_s, options.format,
        u"--color"_s,  u"%1"_s.arg(uint(options.color.rgb() & 0xffffff), 6, 16, QChar(u'0')),
        u"--size"_s,   u"%1x%2"_s.arg(options.size.width()).arg(options.size.height()),
        u"--pad"_s,    QString::number(options.rowPadding)
    };
    if (options.strideZero)
        arguments << u"--stride-zero"_s;
    if (options.silent)
        arguments << u"--silent"_s;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.start(helperPath(), arguments);
    if (!m_process.waitForStarted()) {
        qWarning("pw-test-source did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    (void)QTest::qWaitFor([this] { return m_process.canReadLine(); }, 30000);
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("node ")) {
        qWarning("pw-test-source gave no node id: %s",
                 m_process.readAllStandardError().constData());
        stop();
        return false;
    }
    // "node 42" gives 42; text that is not a number gives 0.
    m_nodeId = line.mid(5).toUInt();
    return true;
}

bool PipeWireTestSource::waitUntilStreaming(int timeoutMs)
{
    if (QTest::qWaitFor([this] { return m_process.canReadLine(); }, timeoutMs)
        && m_process.readLine().trimmed() == "streaming")
        return true;
    qWarning("pw-test-source never streamed");
    return false;
}

void PipeWireTestSource::stop()
{
    // Skips a helper that was never started or has already finished.
    if (m_process.state() == QProcess::NotRunning)
        return;
    stopChildProcess(m_process);
}

} // namespace TestSupport
