#pragma once

#include <QDateTime>
#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>
#include <QWaitCondition>

#include <optional>

class QSettings;

namespace Storage {

// Every key the program keeps in "preferences.ini". Keys without "/" land in the INI file's
// [General] section; "wayland/screencast_restore_token" lands in [wayland].
namespace PreferenceKeys {

inline constexpr QLatin1StringView palette("com.tembrix.clockwarden.palette");
inline constexpr QLatin1StringView deviceId("com.tembrix.clockwarden.device_id");
// Followed by the session identifier (lower-case UUID without braces).
inline constexpr QLatin1StringView heartbeatPrefix("com.tembrix.clockwarden.heartbeat.");
// Followed by the session identifier, as the heartbeat marker: a session whose end could not be
// written to the database yet, with the moment it ended.
inline constexpr QLatin1StringView stopRequestPrefix("com.tembrix.clockwarden.stopRequest.");
inline constexpr QLatin1StringView userName("com.tembrix.clockwarden.userName");
inline constexpr QLatin1StringView companyName("com.tembrix.clockwarden.companyName");
inline constexpr QLatin1StringView apiBaseUrl("com.tembrix.clockwarden.apiBaseURL");
inline constexpr QLatin1StringView
        apiTimezoneIdentifier("com.tembrix.clockwarden.apiTimezoneIdentifier");
// Seconds (integer); absent reads as dailyTargetSecondsDefault.
inline constexpr QLatin1StringView dailyTargetSeconds("dailyTargetSeconds");
inline constexpr int dailyTargetSecondsDefault = 28800;
// Empty reads as none.
inline constexpr QLatin1StringView lastSelectedCompanyEndpoint("lastSelectedCompanyEndpoint");
inline constexpr QLatin1StringView screencastRestoreToken("wayland/screencast_restore_token");

} // namespace PreferenceKeys

namespace PreferencesTestHooks {
void reopen(); // see StoreTestHooks.h
int deliverQueuedEvents();
} // namespace PreferencesTestHooks

// The process-wide key and value store over configDir() + "/preferences.ini" (INI format). Created
// on first use and never destroyed (a destructor running at exit may still use it); it depends only
// on the directory layout, so it may be used before the application object exists.
//
// Reads and writes are served from memory under one non-recursive mutex, so any thread may call
// and none waits for the disk: the file as read at the first use, with every change since. Each
// change goes to the file right after on the store's writer thread, which writes the whole file
// anew through a temporary file (QSettings: its lock file, then the temporary file synced and
// renamed over the old one), so that the file is never half-written; changes made while a write
// runs go together into the next one. A change that changes nothing (a value stored again, a key
// removed that is not there) writes nothing. A killed process loses a change only while that
// write runs, as when the caller itself wrote; at a normal exit every change is written before
// the process ends. Nothing is reported: a file that cannot be written keeps the value in memory
// for the rest of the run.
//
// The heartbeat markers are the exception, refreshed every minute of a tracked session: each
// refresh is written over the session's own marker file, configDir() + "/heartbeats/<session>"
// (the seconds as text, synced), one small write of the disk instead of the lock file and a new
// INI file; the INI file gets the marker only at its first refresh of the run and at every tenth
// after, for an earlier version, which reads nothing else after a crash. lastHeartbeat() reads
// this run's refreshes from memory, and a marker left by an earlier run from its marker file,
// else from the INI file.
class Preferences final
{
public:
    static Preferences &instance();

    // The stored value, or defaultValue when the key is absent.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Stores the value; the file follows without the caller waiting for it.
    void setValue(const QString &key, const QVariant &value);
    // Removes the key (and the keys under it); the file follows as for setValue.
    void remove(const QString &key);
    bool contains(const QString &key) const;
    // Waits until every change made before the call is in the file (or its write failed).
    void sync();

private:
    // One change on its way to the file; no value removes the key.
    struct Change
    {
        QString key;
        std::optional<QVariant> value;
        // A heartbeat marker for its session's marker file (no value removes that file) rather
        // than the INI file.
        bool markerFile = false;
    };

    Preferences();
    ~Preferences() = default;
    Q_DISABLE_COPY_MOVE(Preferences)

    // The settings object over the file, belonging to no thread.
    static QSettings *openSettings();
    // The caller holds m_mutex: the change goes to the writer thread, or, once the process is
    // exiting, straight to the file.
    void scheduleLocked(Change change);
    void runWriter();
    // Applies the changes to the file's settings object and writes the file; takes m_fileMutex.
    void writeFile(const QList<Change> &changes);
    // Reads every key of the file into memory; the caller holds both mutexes.
    void loadLocked();
    // A heartbeat marker's new moment (seconds since the epoch), to the INI file or to its
    // session's marker file as the class comment says; and its removal from both.
    void refreshMarker(const QString &key, double seconds);
    void forgetMarker(const QString &key);
    // The marker's seconds as lastHeartbeat() reads them; none without a marker.
    std::optional<double> markerSeconds(const QString &key) const;
    // Waits for every change, then has later ones written on the caller's thread.
    static void flushAtExit();

    friend QString deviceId();
    friend void setLastHeartbeat(const QUuid &sessionId, const QDateTime &moment);
    friend std::optional<QDateTime> lastHeartbeat(const QUuid &sessionId);
    friend void clearLastHeartbeat(const QUuid &sessionId);
    friend void PreferencesTestHooks::reopen();
    friend int PreferencesTestHooks::deliverQueuedEvents();

    mutable QMutex m_mutex;
    // Guarded by m_mutex: what the program reads, the changes not yet taken by the writer, and
    // how many changes were made and how many have reached the file.
    QVariantMap m_values;
    QList<Change> m_pending;
    // Refreshes of each heartbeat marker in this run since it was set or removed: the INI file
    // takes every tenth, from the first.
    QHash<QString, int> m_markerRefreshes;
    quint64 m_changes = 0;
    quint64 m_written = 0;
    QWaitCondition m_changed;
    QWaitCondition m_wrote;
    bool m_writerStarted = false;
    // Set at exit, once every change is written: from then on a change is written at once, on the
    // caller's thread, since the writer may be gone with the process's other threads.
    bool m_writeDirectly = false;
    // One write of the file at a time; guards m_file.
    QMutex m_fileMutex;
    QSettings *m_file = nullptr;
};

// The device identifier: upper-case UUID text without braces, made and stored on the first call.
// Two first calls on different threads return the same identifier.
QString deviceId();

// Per-session heartbeat markers: the last moment a session was known to be running (see the
// class comment for where they are kept).
QString heartbeatMarkerKey(const QUuid &sessionId);
void setLastHeartbeat(const QUuid &sessionId, const QDateTime &moment);
// This run's latest marker, or an earlier run's as the class comment says. None when the marker is
// absent, not a number, or not after the Unix epoch. Millisecond precision.
std::optional<QDateTime> lastHeartbeat(const QUuid &sessionId);
void clearLastHeartbeat(const QUuid &sessionId);

// A session the user ended while its end could not be written to the database: a later run
// completes it at that moment instead of offering it again. Read as the heartbeat marker is.
// Kept only where the session's stop record cannot be (see StopRecord.h, which reads both).
void setStopRequest(const QUuid &sessionId, const QDateTime &end);
std::optional<QDateTime> stopRequest(const QUuid &sessionId);
void clearStopRequest(const QUuid &sessionId);

// The signed-in user's names for display. A present value is stored (even an empty text), an
// absent one removes its key; the user name is written first. Not atomic as a whole.
void saveUserProfile(const std::optional<QString> &userName,
                     const std::optional<QString> &companyName);
// None when the key is absent or its text is empty.
std::optional<QString> savedUserName();
std::optional<QString> savedCompanyName();
void clearUserProfile();

} // namespace Storage
