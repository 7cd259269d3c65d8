#include "app/shard.h"

namespace veyrune {

SequenceSteps Shard::Steps() {
  SequenceSteps steps;
  return steps;
}

}  // namespace veyrune
