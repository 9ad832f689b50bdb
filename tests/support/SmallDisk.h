#pragma once

#include <QString>
#include <QStringList>

namespace TestSupport {

// A small file system of its own (tmpfs) mounted over a folder for one test, so that writes there
// meet a real full disk while the rest of the machine, the log and the preferences included, has
// room. Mounting needs root, and the mounts must be the test process's own: call
// enterPrivateMounts() first thing in main(), while the process has its one thread. Where that
// was not possible isMounted() is false, and the test skips. The mount goes with the object.
class SmallDisk final
{
public:
    // A mount namespace of this process's own, so that its mounts never reach the machine and go
    // with the process. False without root.
    static bool enterPrivateMounts();

    SmallDisk(const QString &folder, qint64 bytes);
    ~SmallDisk();

    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    // Takes every free byte with a hidden filler file, as a disk that ran full; with leaveFree,
    // gives that much back (rounded up to whole pages), as a disk that is all but full.
    bool fill(qint64 leaveFree = 0);
    // The same for the disk mounted at folder by another process (a child that inherited the
    // mount), which makeRoom() of the owner undoes.
    static bool fillFolder(const QString &folder, qint64 leaveFree = 0);
    // Gives the filler's room back.
    void makeRoom();
    // Puts another folder on this disk too (a folder of the disk bound over it), as one file
    // system holds both: a home whose settings and data fill up together. False when that
    // failed; the binding goes with the object.
    bool share(const QString &otherFolder);

private:
    QString m_folder;
    bool m_mounted = false;
    QStringList m_shared;
};

} // namespace TestSupport
