#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QProcess;

namespace TestSupport {

// A company's gateway in front of the HR service's stand-in: Debian's nginx, run from a temporary
// prefix as one process (no master, no workers, no change of user), listening on a free port of
// 127.0.0.1 and passing everything on to the upstream unless the test's rules say otherwise. What
// it answers by itself is nginx's own: its HTML error pages, its 413 for a body over
// client_max_body_size, its 502 while the upstream refuses connections.
//
// Rules are nginx directives for the server block, placed before the catch-all location, e.g.
//   gateway.setRules(u"location ~ /sessions/heartbeat$ { return 404; }"_s);
//   gateway.setRules(u"client_max_body_size 16k;"_s);
// setRules restarts nginx on the same port with them and returns once the new rules answer.
//
// Not thread-safe; use it from the test's thread. The destructor stops nginx.
class NginxGateway final
{
public:
    explicit NginxGateway(const QUrl &upstreamOrigin);
    ~NginxGateway();

    NginxGateway(const NginxGateway &) = delete;
    NginxGateway &operator=(const NginxGateway &) = delete;

    // Starts nginx with the rules; false (with the reason in failure()) when it does not answer.
    bool start(const QString &rules = {});
    bool setRules(const QString &rules);
    void stop();

    QUrl origin() const;  // "http://127.0.0.1:PORT"
    QUrl baseUrl() const; // origin + "/api/v1/", as the stand-in's own
    QString failure() const { return m_failure; }
    // nginx's access log so far, one request a line: "METHOD PATH STATUS".
    QStringList accessLog() const;

private:
    bool launch();
    bool writeConfig();
    // Waits until nginx answers its own probe for the current generation of rules.
    bool waitUntilAnswering();

    QUrl m_upstream;
    QTemporaryDir m_prefix;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_rules;
    int m_generation = 0;
    QString m_failure;
};

} // namespace TestSupport
