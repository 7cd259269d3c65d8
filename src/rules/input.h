#pragma once

// Typed input: a script waits for the next line a player types.
//
// The requests waiting for one player form a queue, oldest first. Each line
// the player speaks while a request waits goes to the oldest one and to no
// other, so two scripts asking at once get the next two lines in the order
// they asked, however the lines arrive. While at least one request waits
// the player's `InputPending` reads 1.
//
// A request never outlives the player's presence: it ends with the empty
// text when he goes offline or his connection closes (an "onlogout" script
// asking the leaving player ends at once), when the server stops being
// active, or when its caller gives up (a script run told to stop).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace veyrune::rules {

// Blocks until the player types a line and returns it; the empty text at
// once for a player who is offline or has no open connection, and as soon
// as one of the ends above comes. `abandoned`, when given, is asked from
// time to time while the request waits. Nothing is sent to the client: a
// script that wants a prompt sends one first.
std::string PrimitiveRequestInput(uint32_t player, const std::function<bool()>& abandoned = {});

// The same request for a caller that must not block (a script run that
// suspends while it waits): it takes its place in the queue and `done` is
// called once with the line, or with the empty text on one of the ends
// above, from the thread that ends it (at once, on the caller's, for a
// player who cannot type). The result withdraws the request when given to
// CancelInputRequest (the caller giving up); `done` is then not called.
struct InputRequest;
std::shared_ptr<InputRequest> RequestInputLater(uint32_t player, std::function<void(std::string line)> done);
void CancelInputRequest(const std::shared_ptr<InputRequest>& request);

// Hands a line the player spoke to his oldest waiting request. False when
// none waits: the line is then the player's to say.
bool TakeSpokenLine(uint32_t player, std::string_view line);

// Ends every waiting request of the player with the empty text and clears
// his `InputPending` and `InputText` (at logout).
void EndInputRequests(uint32_t player);

// How many requests wait for the player now.
size_t WaitingInputRequests(uint32_t player);

}  // namespace veyrune::rules
