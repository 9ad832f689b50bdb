#pragma once

#include <QString>

namespace Networking {
struct APIError;
}

namespace UI {

// The one place where a server failure becomes the short text a main-window view shows. Any
// thread: it reads the network monitor, which the application makes on the GUI thread.
QString apiErrorMessage(const Networking::APIError &error);

} // namespace UI
