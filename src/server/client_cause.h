#pragma once

// The client whose packet this thread is handling, for the console lines
// that packet causes. A client may click, walk, speak and log in as often
// as it likes, and each such request may start a script the shard does not
// have; the "does not exist" line of a script a client's request started
// goes out once a minute per address and script (the rule of every line a
// client can cause at will), while a script started by a script or by the
// server logs its line every time.
//
// The cause travels with the thread, not through the world operations:
// the operations that start item scripts serve the client's requests and
// the scripts' calls alike, and only the handler knows which it is doing.
// A handler runs to its end on the thread that took its packet; work it
// hands to another thread (the end of a login, after its password check)
// takes a copy of the cause with it and opens a Scope there.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/repeated_lines.h"

namespace veyrune {

struct ClientCause {
  std::string address;
  // Where the lines of this client's address are counted (shared by every
  // connection of the game port, fresh at each start).
  std::shared_ptr<RepeatedLines> lines;

  // Logs `text` when it is the first of its `kind` from this address in
  // the minute; otherwise counts it into the next one.
  void Log(std::string_view kind, std::string text, uint32_t pause_ms) const;

  // The cause of what the calling thread does now; null when no client's
  // packet is being handled on it.
  static const ClientCause* Current();

  // Makes `cause` the thread's cause while it lives (null: none); scopes
  // nest, the inner one holding until it ends.
  class Scope {
   public:
    explicit Scope(const ClientCause* cause);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const ClientCause* outer_;
  };
};

}  // namespace veyrune
