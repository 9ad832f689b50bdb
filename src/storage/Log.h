#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QBasicMutex;
class QFile;
class QMessageLogContext;

namespace Core {

namespace LogTestHooks {
void reset(); // see StoreTestHooks.h
void runWhileLocked(const std::function<void()> &work);
} // namespace LogTestHooks

// The single application log: "app.log" in the state directory's "logs" folder, one line per
// message ("[<UTC time with ms>] [<LEVEL>] [<category>] <message>"), flushed at once, rotated at
// 5 MiB into app.log.0 (newest) to app.log.4 (oldest).
//
// All operations are static and may run on any thread, also while static objects are destroyed at
// exit. One non-recursive mutex serialises them; a message raised on a thread while that thread
// holds the log's own lock (a Qt warning from inside the log) is dropped. Writes before install()
// are dropped. Messages are not redacted here (callers redact what they log), but their control
// characters are escaped ("\n", "\r", "\t", "\u001b"), so one message is always one line.
class Log final
{
public:
    enum class Category : int {
        Auth = 0,
        Session = 1,
        Activity = 2,
        Capture = 3,
        Upload = 4,
        Config = 5,
        Permissions = 6,
    };

    enum class Level : int {
        Debug = 0,
        Info = 1,
        Warn = 2,
        Error = 3,
    };

    Log() = delete;

    // Opens the log and installs qtMessageHandler; only the first call does anything.
    static void install();
    static void write(Category category, Level level, const QString &message);
    // Records every Qt message under Config; once installed, Qt messages no longer reach stderr.
    static void qtMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                 const QString &message);

    // Writes the redacted concatenation of all log files, oldest first, to destinationPath. On
    // failure returns false and, when error is given, sets it to "no log content found", the
    // destination's own error text, or "failed to write the log file".
    static bool exportTo(const QString &destinationPath, QString *error = nullptr);
    // Hides JSON Web Tokens, secret JSON fields, recovery codes in paths and bearer credentials.
    static QString redactForExport(const QString &text);

    // "auth", "session", ...; "?" for a value outside the enumeration.
    static QString categoryName(Category category);
    // "DEBUG", "INFO", "WARN", "ERROR"; "?" for a value outside the enumeration.
    static QString levelName(Level level);

private:
    // Holds s_mutex and marks this thread as its holder while it lives.
    class Lock final
    {
    public:
        Lock();
        ~Lock();
        Q_DISABLE_COPY_MOVE(Lock)
    };

    friend void LogTestHooks::reset();
    friend void LogTestHooks::runWhileLocked(const std::function<void()> &work);

    // Plain statics with constant initialisation and nothing to destroy: a store's destructor may
    // still write while static objects are being destroyed at exit, after the application object
    // is gone. The file object is created once and never deleted.
    static QBasicMutex s_mutex;
    static bool s_installed;
    static QFile *s_file;
    // The open file's size, counted as lines are written, so that the rotation check costs no
    // stat; -1 until read from the file.
    static qint64 s_size;
    static QtMessageHandler s_previousHandler;
    // True while this thread holds s_mutex. A message raised then (a Qt warning from inside a file
    // operation) would come back through the message handler and block on the non-recursive mutex
    // this thread already holds; it is dropped instead.
    static thread_local bool t_holdsLock;
};

} // namespace Core
