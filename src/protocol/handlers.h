#pragma once

// The packet handlers, one source per group. Each is called by the dispatch
// with a packet at least as long as its table entry says, on the thread of
// the connection it came from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace veyrune {
class tclient;
}

namespace veyrune::protocol {

// Type 1: login or character creation (login.cpp). The password is hashed
// on the hashing pool while the session is held; the login ends on the
// loop.
void HandleLogin(tclient& client, std::span<const uint8_t> packet);
// The clock of the failed-login limit and of the refusal lines.
using LoginClock = std::function<std::chrono::steady_clock::time_point()>;
// Forgets every failed login and refusal line, and goes on with `clock`
// (tests; the server keeps one table for its whole run).
void ResetLoginGuards(LoginClock clock = std::chrono::steady_clock::now);
// Type 4: walk request (walk.cpp).
void HandleWalk(tclient& client, std::span<const uint8_t> packet);
// Type 6: speech and '#' commands (speech.cpp).
void HandleSpeech(tclient& client, std::span<const uint8_t> packet);
// Types 11, 12, 17, 100 and 110: attack, double click, single click,
// object query and ad click (use.cpp).
void HandleAttack(tclient& client, std::span<const uint8_t> packet);
void HandleDoubleClick(tclient& client, std::span<const uint8_t> packet);
void HandleSingleClick(tclient& client, std::span<const uint8_t> packet);
void HandleObjectQuery(tclient& client, std::span<const uint8_t> packet);
void HandleAdClick(tclient& client, std::span<const uint8_t> packet);
// Types 14, 15 and 24: pick up, drop and equip an item (pick_up.cpp,
// drop.cpp, equip.cpp).
void HandlePickUp(tclient& client, std::span<const uint8_t> packet);
void HandleDrop(tclient& client, std::span<const uint8_t> packet);
void HandleEquip(tclient& client, std::span<const uint8_t> packet);
// Type 23: special action, spell words, open spellbook and board commands
// (special_action.cpp).
void HandleCommandText(tclient& client, std::span<const uint8_t> packet);
// Type 182: a bulletin-board post (board.cpp).
void HandleBoardPost(tclient& client, std::span<const uint8_t> packet);

// The logout of a player, after its "onlogout" script (login.cpp).
void Logout(uint32_t player);
// A player whose connection has ended is leaving: his logout is under way
// from now until Logout has logged him out.
void LogoutBegins(uint32_t player);
// Returns once every logout under way has ended, its line included (the
// shutdown, before it saves the world).
void WaitForLogouts();

}  // namespace veyrune::protocol
