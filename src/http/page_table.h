#pragma once

// The pages in progress: one slot per request whose HTTP script run has not
// ended, its index (in decimal) the run's PARAMETER1 and the number the
// script passes to WriteHTML, QueryParameter and QueryIP.
//
// Locks: the table lock first, then a request's own lock. A request leaves
// its slot under both, and what goes back to the client is sent after both
// are released, so a client that reads slowly holds up nobody else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::script {
class ScriptRun;
}

namespace veyrune::http {

// The client's side of a page: where its answer goes.
class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // Sends the bytes, then closes the connection.
  virtual void Send(std::string bytes) = 0;
  // Closes the connection without an answer.
  virtual void Close() = 0;
};

// One request handed to a script.
struct PageRequest {
  PageRequest(std::string name, std::string version, std::string query, std::string peer,
              std::shared_ptr<PageConnection> connection)
      : name(std::move(name)),
        version(std::move(version)),
        query(std::move(query)),
        peer(std::move(peer)),
        connection(std::move(connection)) {}

  const std::string name;     // the page's script
  const std::string version;  // "HTTP/1.0" or "HTTP/1.1", echoed in the answer
  const std::string query;    // after the first "?", not decoded
  const std::string peer;     // the client's IP address, dotted
  const std::shared_ptr<PageConnection> connection;

  std::mutex lock;                        // the request lock
  std::string html;                       // under `lock`: what WriteHTML wrote
  std::weak_ptr<script::ScriptRun> run;   // under the table lock
};

class PageTable {
 public:
  // Opens an empty table; the functions work from now on.
  void Open();
  // Empties the table and closes it: the functions do nothing from now on.
  // Returns the requests that were in it.
  std::vector<std::shared_ptr<PageRequest>> Close();
  bool open() const;

  // The first empty slot, or a new one at the end, for `request`; nothing
  // when the table is closed or `limit` pages are in progress.
  std::optional<uint32_t> Take(std::shared_ptr<PageRequest> request, size_t limit);
  // Remembers the run of the page in `slot` (if the slot still holds it).
  void SetRun(uint32_t slot, const PageRequest& request, std::weak_ptr<script::ScriptRun> run);
  // Takes `request` out of its slot and empties the slot: nothing when the
  // slot holds something else by now (its page was already answered).
  std::shared_ptr<PageRequest> Release(uint32_t slot, const PageRequest& request);
  // The same for a page out of time: its run is stopped first, under the
  // table lock, so that it writes into no page from then on.
  std::shared_ptr<PageRequest> Expire(uint32_t slot, const PageRequest& request);

  // The HTTP functions of the run `caller`: false, nothing or the empty
  // value when the table is closed, the slot holds no page or the caller
  // has been stopped.
  bool Append(uint32_t slot, std::string_view html, const script::ScriptRun& caller);
  std::optional<std::string> Query(uint32_t slot, const script::ScriptRun& caller);
  std::optional<std::string> Peer(uint32_t slot, const script::ScriptRun& caller);

  // Slots that hold a page now, and the table's length (the most pages
  // ever in progress at once).
  size_t InProgress() const;
  size_t Length() const;

 private:
  // Both under the table lock.
  std::shared_ptr<PageRequest> TakeOut(uint32_t slot, const PageRequest& request);
  size_t CountInProgress() const;
  PageRequest* Find(uint32_t slot, const script::ScriptRun& caller);

  mutable std::mutex lock_;  // the table lock
  bool open_ = false;
  std::vector<std::shared_ptr<PageRequest>> slots_;
};

}  // namespace veyrune::http
