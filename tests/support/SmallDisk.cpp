#include "SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace TestSupport {

namespace {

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
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                        MS_NOSUID | MS_NODEV, options.constData())
                == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallDisk::fill()
{
    if (!m_mounted)
        return false;
    const int fd = ::open(QFile::encodeName(fillerPath(m_folder)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Pages, then single bytes, until nothing more fits.
    const QByteArray page(4096, '\0');
    while (::write(fd, page.constData(), size_t(page.size())) > 0) {
    }
    while (::write(fd, page.constData(), 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void SmallDisk::makeRoom()
{
    QFile::remove(fillerPath(m_folder));
}

} // namespace TestSupport
