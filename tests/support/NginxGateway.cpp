/*
 * Runs nginx as a child process that forwards to an upstream origin, with the test's directives
 * spliced into its server block. start picks a free port once and calls launch. setRules keeps
 * that port, stops the running process and calls launch again. launch raises m_generation, writes
 * nginx.conf into the temporary prefix, starts nginx, and waitUntilAnswering probes a built-in
 * location that returns the generation, so an answer from the previous configuration is never
 * accepted. Each failure leaves its reason in m_failure.
 */
#include "NginxGateway.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

constexpr int startLimitMs = 10000;
constexpr int probeStepMs = 20;

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the probe server closes on return, freeing the port for
    // nginx, and 0 is returned when listening fails.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

NginxGateway::NginxGateway(const QUrl &upstreamOrigin)
    : m_upstream(upstreamOrigin)
{
}

NginxGateway::~NginxGateway()
{
    stop();
}

bool NginxGateway::start(const QString &rules)
{
    m_rules = rules;
    // The temporary directory may have failed to be created, leaving nowhere for the configuration
    // and logs.
    if (!m_prefix.isValid()) {
        m_failure = u"no temporary prefix"_s;
        return false;
    }
    m_port = freePort();
    return launch();
}

bool NginxGateway::setRules(const QString &rules)
{
    m_rules = rules;
    // m_port is unchanged, so the restarted nginx listens where clients already point.
    stop();
    return launch();
}

void NginxGateway::stop()
{
    if (!m_process)
        return;
    // A polite stop first; a kill only after 10 s without exit.
    m_process->terminate();
    if (!m_process->waitForFinished(startLimitMs)) {
        m_process->kill();
        m_process->waitForFinished(startLimitMs);
    }
    m_process.reset();
}

QUrl NginxGateway::origin() const
{
    return QUrl(u"http://127.0.0.1:%1"_s.arg(m_port));
}

QUrl NginxGateway::baseUrl() const
{
    return QUrl(origin().toString() + u"/api/v1/"_s);
}

QStringList NginxGateway::accessLog() const
{
    QFile file(m_prefix.filePath(u"access.log"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool NginxGateway::launch()
{
    // With a path list given, findExecutable searches only /usr/sbin, not PATH.
    const QString nginx = QStandardPaths::findExecutable(u"nginx"_s, { u"/usr/sbin"_s });
    if (nginx.isEmpty()) {
        m_failure = u"nginx is not installed (the test group's nginx-light)"_s;
        return false;
    }
    // The generation rises before the file is written, so the new configuration returns the new
    // number.
    ++m_generation;
    if (!writeConfig())
        return false;
    const QString prefix = m_prefix.path();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -p, -c and -e keep the prefix, configuration and error log inside the temporary directory.
    m_process->start(nginx, { u"-p"_s, prefix, u"-c"_s, prefix + u"/nginx.conf"_s, u"-e"_s,
                              prefix + u"/error.log"_s });
    if (!m_process->waitForStarted(startLimitMs)) {
        m_failure = u"nginx did not start: %1"_s.arg(m_process->errorString());
        return false;
    }
    return waitUntilAnswering();
}

bool NginxGateway::writeConfig()
{
    // The rules and the upstream are substituted together in one arg call, so percent signs within
    // them are not read as further markers.
    const QString prefix = m_prefix.path();
    // One process, in the foreground, with everything it writes inside the prefix.
    const QString config = uR"(
master_process off;
daemon off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log info;
events { worker_connections 256; }
http {
    log_format plain '$request_method $uri $status';
    access_log %1/access.log plain;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    server {
        listen 127.0.0.1:%2;
        location = /__gateway/generation { return 200 "%3"; }
        %4
        location / {
            proxy_pass %5;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
    }
}
)"_s.arg(prefix)
                                   .arg(m_port)
                                   .arg(m_generation)
                                   .arg(m_rules, m_upstream.toString(QUrl::StripTrailingSlash));
    // Truncate replaces the previous generation's file; a short write counts as a failure.
    QFile file(prefix + u"/nginx.conf"_s);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(config.toUtf8()) != config.toUtf8().size()) {
        m_failure = u"cannot write nginx.conf"_s;
        return false;
    }
    return true;
}

bool NginxGateway::waitUntilAnswering()
{
    // E.g. after the second launch the probe must return the body "2".
    const QByteArray expected = QByteArray::number(m_generation);
    const QDeadlineTimer deadline(startLimitMs);
    while (!deadline.hasExpired()) {
        // An nginx that exited, e.g. on invalid rules, is reported with its output and the last
        // 2000 bytes of its error log.
        if (m_process->state() == QProcess::NotRunning) {
            QFile log(m_prefix.filePath(u"error.log"_s));
            log.open(QIODevice::ReadOnly);
            m_failure = u"nginx ended: %1 %2"_s.arg(QString::fromUtf8(m_process->readAll()),
                                                    QString::fromUtf8(log.readAll().right(2000)));
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(1000)) {
            // HTTP/1.0 makes nginx close after answering, so the read loop ends once no data comes
            // for a second.
            socket.write("GET /__gateway/generation HTTP/1.0\r\nHost: gateway\r\n\r\n");
            QByteArray answer;
            while (socket.waitForReadyRead(1000))
                answer += socket.readAll();
            answer += socket.readAll();
            // Only the status and the generation number after the blank line are checked.
            if (answer.startsWith("HTTP/1.1 200") && answer.endsWith("\r\n\r\n" + expected))
                return true;
        }
        // Probes repeat every 20 ms until the 10 s deadline.
        QThread::msleep(probeStepMs);
    }
    m_failure = u"nginx did not answer on port %1"_s.arg(m_port);
    return false;
}

} // namespace TestSupport
