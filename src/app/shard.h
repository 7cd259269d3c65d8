#pragma once

#include <cstdint>

#include "server/server.h"
#include "server/steps.h"

namespace veyrune {

struct ShardOptions {
  uint16_t game_port = 12346;
};

// The composition root: joins the subsystems to the server's sequences.
class Shard {
 public:
  Shard(Server& server, ShardOptions options) : server_(server), options_(options) {}

  SequenceSteps Steps();

 private:
  Server& server_;
  ShardOptions options_;
};

}  // namespace veyrune
