#pragma once

// What assistive technology receives from the program under test, read through AT-SPI by
// processes of their own as a screen reader reads it: the session's accessibility bus
// (at-spi2-core), the tree (atspi_tree.py) and the events (atspi_events.py). A test that uses
// them runs inside a private session bus on a display of its own (clockwarden_add_test
// PRIVATE_BUS XVFB: the bus launcher writes its address on the display's root window, where Qt
// looks first, so tests sharing a display would reach each other's buses) and keeps its event
// loop running while a walker or listener asks the program for its nodes.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace TestSupport {

// The session bus's accessibility bus, started by at-spi2-core's launcher for this test process.
// Call start() before the application's first window; Qt's bridge joins the bus then, and speaks
// on it because the variable QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set as a screen reader's start
// would.
class AccessibilityBus final
{
public:
    AccessibilityBus() = default;
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    // Empty when started; otherwise why not (the launcher is missing or never answered).
    QString start();

private:
    QProcess m_launcher;
};

// An action a node offers, as a screen reader lists it.
struct AtspiAction
{
    QString name;
    QString description;
};

// One node as a walker read it.
struct AtspiNode
{
    QString place;
    QString role;
    QString name;
    QString description;
    QStringList states;
    QStringList labelledBy;
    QList<AtspiAction> actions;
    int showingChildren = 0;

    bool has(const QString &state) const { return states.contains(state); }
    QString describe() const;
};

// The showing part of this process's tree, read by the walker while the event loop runs; empty
// when the walker failed (its error output is printed).
std::optional<QList<AtspiNode>> readAtspiTree();

// What atspi_query.py prints when asked about this process's nodes (its arguments after --pid),
// while the event loop runs; nothing when it failed or found no such node.
std::optional<QByteArray> askAtspi(const QStringList &arguments);

// Runs a reader script (python3) while this process's event loop answers its questions; its
// output, or nothing when it failed (its error output is printed).
std::optional<QByteArray> runReader(const QString &script, const QStringList &arguments);

// One accessibility event as the listener received it.
struct AtspiEvent
{
    QString type;
    int detail1 = 0;
    int detail2 = 0;
    // The text the event carries (inserted text, a new name), or "role name" of an object.
    QString data;
    // The source as it was when the listener read it.
    QString role;
    QString name;
    QString description;
    QStringList states;
    // The source's whole text, for a source with text.
    QString text;
    // The whole line, for messages.
    QString line;

    bool has(const QString &state) const { return states.contains(state); }
};

// An event listener in its own process. Events are kept in the order they arrived; a test
// counts those between two marks it raised itself, never those of a stretch of time.
class AtspiEventLog final : public QObject
{
    Q_OBJECT

public:
    using Match = std::function<bool(const AtspiEvent &)>;

    AtspiEventLog();
    ~AtspiEventLog() override;

    // Starts the listener and waits until its listeners are registered; false when it failed.
    bool start();

    // Raises a mark through `raise` (which must make the program send a name change of an object
    // of its own named the word it is given: the listener reads the name when it gets to the
    // event, which may be long after) and waits until the listener received it; returns the
    // index just after the mark, -1 when it never arrived. The first mark is raised again until
    // it arrives: the program's bridge learns of a new listener a moment after it registered;
    // a later one up to three times, 30 s each.
    qsizetype mark(const std::function<void(const QString &)> &raise);

    // Waits, running the event loop, for the first event from `from` on that matches; its index,
    // or -1 after `timeoutMs` (at once when `from` is -1, a mark that never came).
    qsizetype waitFor(const Match &matches, qsizetype from = 0, int timeoutMs = 20000);

    // The events with indexes in [from, to).
    QList<AtspiEvent> between(qsizetype from, qsizetype to) const;
    qsizetype count() const { return m_events.size(); }
    const QList<AtspiEvent> &events() const { return m_events; }

private:
    void onOutput();

    QProcess m_process;
    QByteArray m_partial;
    QList<AtspiEvent> m_events;
    bool m_ready = false;
    int m_marks = 0;
};

} // namespace TestSupport
