/*
 * Holds the process's one pair of lists, built empty on first use.
 */
#include "world/global_lists.h"

namespace veyrune {

GlobalLists& TheGlobalLists() {
  static GlobalLists lists;
  return lists;
}

}  // namespace veyrune
