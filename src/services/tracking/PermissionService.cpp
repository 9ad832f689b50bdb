#include "services/tracking/PermissionService.h"

#include "platform/IInputMonitor.h"

namespace Services {

PermissionService &PermissionService::instance()
{
    static PermissionService service;
    return service;
}

void PermissionService::setScreenCapturer(Platform::IScreenCapturer *capturer)
{
    m_screenCapturer = capturer;
}

void PermissionService::setInputMonitor(Platform::IInputMonitor *monitor)
{
    // The connection, unlike the pointer, stays safe to undo after its monitor is gone.
    disconnect(m_inputMonitorChecked);
    m_inputMonitor = monitor;
    if (m_inputMonitor) {
        m_inputMonitorChecked = connect(m_inputMonitor, &Platform::IInputMonitor::accessChecked,
                                        this, &PermissionService::inputMonitoringChecked);
    }
}

bool PermissionService::hasScreenCapturePermission() const
{
    return !m_screenCapturer || m_screenCapturer->isAvailable();
}

bool PermissionService::hasInputMonitoringPermission() const
{
    return !m_inputMonitor || m_inputMonitor->isAvailable();
}

bool PermissionService::hasAllPermissions() const
{
    return hasScreenCapturePermission() && hasInputMonitoringPermission();
}

Platform::CaptureProblem PermissionService::screenCaptureProblem() const
{
    return m_screenCapturer ? m_screenCapturer->captureProblem() : Platform::CaptureProblem::None;
}

void PermissionService::requestScreenCapturePermission()
{
    if (m_screenCapturer)
        m_screenCapturer->requestAccess();
}

void PermissionService::requestInputMonitoringPermission()
{
    if (m_inputMonitor)
        m_inputMonitor->requestAccess();
    else
        QMetaObject::invokeMethod(
                this, [this] { Q_EMIT inputMonitoringChecked(true); }, Qt::QueuedConnection);
}

void PermissionService::revokeScreenCapturePermission()
{
    if (m_screenCapturer)
        m_screenCapturer->onPermissionRevoked();
}

} // namespace Services
