#pragma once

#include <QString>

#include "server/state.h"

namespace veyrune::desktop {

// The server's state in one word for the status bar: Inactive, Starting,
// Active, Saving or Shutting down (a sequence under way wins over Active).
QString ServerStateText(const ServerStates& states);

}  // namespace veyrune::desktop
