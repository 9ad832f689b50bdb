// Linked into the demo's build of the program only: as the application object comes up, the
// program trusts the stand-in's certificate, and only it, for every connection of the run. The
// program users install has no such hook; it trusts the system's authorities alone.

#include "TestCertificate.h"

#include <QCoreApplication>

namespace {

void trustTheStandIn()
{
    TestSupport::TestCertificate::trustInProcess();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(trustTheStandIn)
