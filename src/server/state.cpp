/*
 * Holds the process's one set of flags, built on first use, which C++ makes thread-safe.
 */
#include "server/state.h"

namespace veyrune {

ServerStates& TheServerStates() {
  static ServerStates states;
  return states;
}

}  // namespace veyrune
