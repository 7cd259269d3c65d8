/*
 * Tests the flags in order of precedence, since several can be set at once and the first decides.
 */
#include "frontend/desktop/server_state_text.h"

namespace veyrune::desktop {

QString ServerStateText(const ServerStates& states) {
  if (states.shutting_down.Get()) return "Shutting down";
  if (states.starting.Get()) return "Starting";
  if (states.saving.Get()) return "Saving";
  if (states.active.Get()) return "Active";
  return "Inactive";
}

}  // namespace veyrune::desktop
