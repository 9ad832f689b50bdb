/*
 * Mounts a size-limited tmpfs over a test folder, but only inside a private mount namespace. It
 * can bind subfolders of that disk over other folders, and it fills or frees the disk with a
 * hidden filler file. The destructor detaches the bindings first, then the disk.
 */
#include "SmallDisk.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Set once the private namespace is in place; the constructor refuses to mount without it.
bool s_privateMounts = false;

QString fillerPath(const QString &folder)
{
    return folder + QStringLiteral("/.filler");
}

} // namespace

bool SmallDisk::enterPrivateMounts()
{
    if (s_privateMounts)
        return true;
    // Creating a mount namespace needs root. A process without root gets false, and every
    // SmallDisk then stays unmounted.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    // Without this, mounts below a shared mount would still reach the machine's namespace.
    s_privateMounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return s_privateMounts;
}

SmallDisk::SmallDisk(const QString &folder, qint64 bytes)
    : m_folder(folder)
{
    // Never mount into the machine's own namespace: a crashed test would leave it there.
    if (!s_privateMounts || !QDir().mkpath(folder))
        return;
    // For example, 1048576 bytes gives "size=1048576,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                        MS_NOSUID | MS_NODEV, options.constData())
                == 0;
}

SmallDisk::~SmallDisk()
{
    // The bindings come from inside the disk, so they are detached before it; MNT_DETACH also lets
    // busy mounts go.
    for (const QString &folder : m_shared)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallDisk::share(const QString &otherFolder)
{
    if (!m_mounted)
        return false;
    // Each binding gets its own subfolder, numbered by the bindings made so far: first
    // ".shared-0", then ".shared-1".
    const QString part = m_folder + QStringLiteral("/.shared-%1").arg(m_shared.size());
    if (!QDir().mkpath(part) || !QDir().mkpath(otherFolder))
        return false;
    if (::mount(QFile::encodeName(part).constData(), QFile::encodeName(otherFolder).constData(),
                nullptr, MS_BIND, nullptr)
        != 0)
        return false;
    m_shared.append(otherFolder);
    return true;
}

bool SmallDisk::fill(qint64 leaveFree)
{
    return m_mounted && fillFolder(m_folder, leaveFree);
}

bool SmallDisk::fillFolder(const QString &folder, qint64 leaveFree)
{
    const int fd = ::open(QFile::encodeName(fillerPath(folder)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Pages, then single bytes, until nothing more fits.
    const QByteArray page(4096, '\0');
    while (::write(fd, page.constData(), size_t(page.size())) > 0) {
    }
    // The last partial page is filled byte by byte, so no free byte is left.
    while (::write(fd, page.constData(), 1) > 0) {
    }
    // Only writes that stopped on a full disk count; any other error gives false.
    const bool full = errno == ENOSPC;
    if (full && leaveFree > 0) {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const off_t page = 4096;
        // A 10000-byte filler with leaveFree 5000 keeps 4096 bytes and frees 5904. A leaveFree
        // larger than the filler keeps nothing.
        const off_t kept = std::max<off_t>(0, (size - leaveFree) / page * page);
        if (::ftruncate(fd, kept) != 0) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return full;
}

void SmallDisk::makeRoom()
{
    QFile::remove(fillerPath(m_folder));
}

} // namespace TestSupport
