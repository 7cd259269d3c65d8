// Login, character creation and logout.

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/packets.h"
#include "protocol/password_checks.h"
#include "protocol/send.h"
#include "protocol/text.h"
#include "protocol/view.h"
#include "rules/input.h"
#include "rules/lookup.h"
#include "script/script_host.h"
#include "server/client_cause.h"
#include "server/failed_logins.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/repeated_lines.h"
#include "world/grid.h"
#include "world/password.h"
#include "world/places.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

// Where every new character comes into the world.
constexpr uint16_t kStartX = 554;
constexpr uint16_t kStartY = 576;

constexpr uint8_t kRefusedWrongPassword = 0;  // also: already logged in
constexpr uint8_t kRefusedNoSuchPlayer = 1;

// Taken by every login for its test-and-set of `Online`: of two logins as
// one player at the same moment exactly one binds.
std::mutex online_lock;

// The players whose logout is under way: from the end of their session to
// the end of Logout. The shutdown waits for them before it saves.
std::mutex leaving_lock;
std::condition_variable leaving_changed;
std::vector<uint32_t> leaving;

// Takes the player off the leaving list when his logout ends, however it ends.
class LeavingEnds {
 public:
  explicit LeavingEnds(uint32_t player) : player_(player) {}
  ~LeavingEnds() {
    std::lock_guard guard(leaving_lock);
    auto it = std::find(leaving.begin(), leaving.end(), player_);
    if (it == leaving.end()) return;
    leaving.erase(it);
    leaving_changed.notify_all();
  }
  LeavingEnds(const LeavingEnds&) = delete;
  LeavingEnds& operator=(const LeavingEnds&) = delete;

 private:
  uint32_t player_;
};

// Places one address holds at most in the hashing pool's queue (its checks
// queued or under way): a flood from one address, however many
// connections it opens, takes these few and leaves the rest of the queue
// to everyone else. A handful of players behind one address still log in
// together; the rest of them wait their turn, as everybody's logins do
// when the queue is full.
constexpr size_t kCheckPlacesPerAddress = 4;

// What protects the hashing pool and the player table from one address:
// the failed-login limit, the characters created an hour, and the lines
// clients can cause at will, once a minute per address. One set at a time;
// tests start a fresh one on a clock of their own.
struct LoginGuards {
  explicit LoginGuards(LoginClock clock) : now(std::move(clock)) {}
  LoginClock now;
  FailedLogins failed;
  // The same count per address over an hour from its first creation; a
  // creation counts when it is begun, so that a burst of them from one
  // address cannot pass the limit while their passwords are hashed.
  FailedLogins created{std::chrono::hours(1)};
  std::mutex created_lock;  // one address's look and count as one step
  RepeatedLines locked_out;     // refused by the failed-login limit
  RepeatedLines busy;           // refused because no check place came in time
  RepeatedLines no_such_player;  // cheap to ask for and so to repeat
  RepeatedLines already_online;  // the right password of a player online, as often as one likes
  RepeatedLines creations;       // creations refused, per address and reason
};

std::mutex guards_lock;
std::shared_ptr<LoginGuards> guards = std::make_shared<LoginGuards>(LoginClock(std::chrono::steady_clock::now));

std::shared_ptr<LoginGuards> Guards() {
  std::lock_guard guard(guards_lock);
  return guards;
}

std::string ClientText(const tclient& client) { return "Client (Address: " + client.PeerAddress() + ")"; }

// The form of a login packet, each text up to its first NUL.
struct LoginForm {
  uint32_t id = 0;
  std::string name, homepage, email, real_name, pc_information, password;
  uint8_t sex = 0, strength = 0, dexterity = 0, intelligence = 0;
  uint8_t choice_a = 0, choice_b = 0;
};

std::string TextField(std::span<const uint8_t> packet, size_t offset, size_t width) {
  return std::string(TextAt(packet, offset, width));
}

LoginForm ReadForm(std::span<const uint8_t> packet) {
  LoginForm form;
  form.id = DWordAt(packet, 4);
  form.name = TextField(packet, 12, 30);
  form.homepage = TextField(packet, 42, 128);
  form.email = TextField(packet, 174, 128);
  form.real_name = TextField(packet, 302, 128);
  form.pc_information = TextField(packet, 430, 128);
  form.password = TextField(packet, 558, 30);
  // The body graphic is the sex: anything but 0 is the second body.
  form.sex = packet[588] != 0 ? 1 : 0;
  form.strength = packet[589];
  form.dexterity = packet[590];
  form.intelligence = packet[591];
  form.choice_a = packet[593];
  form.choice_b = packet[594];
  return form;
}

void Refuse(tclient& client, uint8_t code) {
  client.Send(PacketWriter(0xB7, 5).Byte(code).Finish());
  client.CloseAfterSending();
}

// A new character from the form and its password's stored form; its
// index, or 0 when no ID was left.
uint32_t CreateCharacter(tclient& client, const LoginForm& form, std::string stored_password) {
  World& world = TheWorld();
  Added<tplayer> added = world.data.AddPlayer();
  if (!added) return 0;
  tplayer& player = *added.record;
  player.SetName(form.name);
  player.SetPassword(std::move(stored_password));
  player.SetSex(form.sex);
  player.SetGraphic(form.sex);
  player.SetStrength(form.strength);
  player.SetHits(form.strength);
  player.SetDexterity(form.dexterity);
  player.SetFatigue(form.dexterity);
  player.SetIntelligence(form.intelligence);
  player.SetMana(form.intelligence);
  player.SetRealName(form.real_name);
  player.SetHomepage(form.homepage);
  player.SetEmailAddress(form.email);
  player.SetPcInformation(form.pc_information);
  // Into the world as every other place change goes: a script that finds
  // the new character at once moves him after this, never during it.
  MoveInGrid(world.grids.players, added.index, player, GridPosition{kStartX, kStartY, player.Z()});
  player.SetConnection(client.shared_from_this());
  player.SetOnline(1);
  player.SetLevel(1);
  client.SetPlayerIndex(added.index);
  return added.index;
}

Packet LoginConfirmPacket(const tplayer& player) {
  return PacketWriter(0x36, 26).DWord(player.ID()).DWord(0).Word(player.Graphic()).Zeros(12).Finish();
}

Packet LoginSettingsPacket(const tplayer& player) {
  return PacketWriter(0x4C, 20).DWord(player.ID()).Zeros(11).Byte(5).Finish();
}

Packet NameAnnouncePacket(const std::string& name) {
  return PacketWriter(0xA6, 13 + name.size()).Zeros(8).TerminatedText(name).Finish();
}

void LoginFinish(tclient& client, uint32_t index) {
  World& world = TheWorld();
  std::shared_ptr<tplayer> player = world.data.PlayerAt(index);
  std::string name = player->Name();

  bool reached = client.Send(LoginConfirmPacket(*player)) && client.Send(LoginSettingsPacket(*player));
  if (reached) {
    Packet announce = NameAnnouncePacket(name);
    // To everyone online: one write each for every login would be a
    // million writes in a storm of a thousand; the announce waits for each
    // player's next write instead.
    for (uint32_t online : rules::PrimitiveListOnlinePlayers()) SendToPlayerSoon(online, announce);
  }
  DrawSelf(index);
  EquipmentToViewer(OTPLAYER, index, index);

  uint16_t x = player->X();
  uint16_t y = player->Y();
  bool privileged = player->IsPrivileged();
  bool hidden = player->Hidden() != 0;
  uint32_t id = player->ID();
  std::vector<uint32_t> near = rules::PrimitiveListObjectsNearLocation(OTPLAYER, x, y, rules::kViewRange);
  if (near.size() > 1) {
    for (uint32_t other_index : near) {
      std::shared_ptr<tplayer> other = world.data.PlayerAt(other_index);
      if (other->Online() == 0 || other->ID() == id) continue;
      if (other->Hidden() == 0 || privileged) {
        DrawObject(OTPLAYER, index, other_index);
        EquipmentToViewer(OTPLAYER, index, other_index);
      }
      if (!hidden || other->IsPrivileged()) {
        DrawObject(OTPLAYER, other_index, index);
        EquipmentToViewer(OTPLAYER, other_index, index);
      }
    }
  }
  for (uint32_t npc : rules::PrimitiveListObjectsNearLocation(OTNPC, x, y, rules::kViewRange)) {
    if (world.data.NpcAt(npc)->Hidden() == 0 || privileged) {
      DrawObject(OTNPC, index, npc);
      EquipmentToViewer(OTNPC, index, npc);
    }
  }
  for (uint32_t item : rules::PrimitiveListObjectsNearLocation(OTITEM, x, y, rules::kViewRange)) {
    if (world.data.ItemAt(item)->Invisible() == 0 || privileged) {
      DrawObject(OTITEM, index, item);
      KnownListAdd(KnownList::kItems, index, item);
    }
  }

  SendSystemMessage(index, "Veyrune: Kestrimar Server (Emulator)", 0, 0, 255);
  SendSystemMessage(index, "Version: r1y2005", 0, 0, 255);
  SendSystemMessage(index, "Welcome! Type #help for the commands of this world.", 0, 0, 255);
  SendSystemMessage(index, "This is not an official Veyrune server.", 0, 0, 255);
  SendSystemMessage(index, "Please be kind to the other players; the game masters watch over this world.", 0, 0,
                    255);
  SendSystemMessage(index, "Important: Your player ID is " + std::to_string(id) + ".", 255, 0, 0);

  LogLine(kLogPause, "Player logged in: " + name + ".");
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "onlogin", {std::to_string(index)});
}

// The rest of a login or creation, once its hashing is done: on the
// connection's loop, where the world and the session may be touched, with
// the client as the cause of what it starts. The session stays held until
// `finish` has run (the hold goes with it).
void FinishOnLoop(std::shared_ptr<tclient> connection, tclient::SessionHold hold, std::function<void()> finish) {
  const boost::asio::any_io_executor executor = connection->executor();
  boost::asio::post(executor, [connection = std::move(connection), hold = std::move(hold),
                               finish = std::move(finish)] {
    const ClientCause& cause = connection->cause();
    ClientCause::Scope scope(&cause);
    try {
      finish();
    } catch (const std::exception& error) {
      cause.Log("packet 0x01 failed", ClientText(*connection) + ": packet 0x01 failed: " + error.what(), kLogPause);
    } catch (...) {
      cause.Log("packet 0x01 failed", ClientText(*connection) + ": packet 0x01 failed.", kLogPause);
    }
  });
}

PasswordChecks::Bounds PoolBounds(const GameLimits& limits) {
  // A login waiting for a place holds its connection: there are never more
  // of them than connections.
  return {.threads = limits.hashing_threads,
          .queue = limits.hashing_queue,
          .per_key = kCheckPlacesPerAddress,
          .waiting = limits.connections};
}

void RefuseBusy(tclient& client, LoginGuards& g) {
  Refuse(client, kRefusedWrongPassword);
  g.busy.Log(client.PeerAddress(), ClientText(client) + " refused: the password checks are busy.", kLogPause, g.now());
}

void RefuseLockedOut(tclient& client, LoginGuards& g) {
  Refuse(client, kRefusedWrongPassword);
  g.locked_out.Log(client.PeerAddress(), ClientText(client) + " refused: too many failed logins.", kLogPause, g.now());
}

// An ID that names no player: nothing to hash, so cheap to repeat.
void RefuseNoSuchPlayer(tclient& client, LoginGuards& g) {
  Refuse(client, kRefusedNoSuchPlayer);
  g.no_such_player.Log(client.PeerAddress(), ClientText(client) + " tried to log in as a non existing player.",
                       kLogPause, g.now());
}

// Whether a finish may still bind: a connection closed by the server while
// its password was hashed (the shutdown) binds no player. A client that
// left is seen only by the session's next read: it binds, and that read's
// end logs it out again.
bool StillWanted(const tclient& client) { return !client.Closed() && rules::IsServerActive(); }

// The hashing of a login or creation: `work` runs on the hashing pool when
// the client's address has a place and a worker is free, and returns what
// is left to do on the loop. A login waits for its place for up to the
// login time limit; one that has not reached a worker by then is refused
// as busy, as is one that finds the pool ending or every connection's
// login waiting already.
void CheckOnPool(tclient& client, std::shared_ptr<LoginGuards> g, const GameLimits& limits,
                 std::function<std::function<void()>()> work) {
  std::shared_ptr<tclient> connection = client.shared_from_this();
  tclient::SessionHold hold = client.HoldSession();
  auto job = [connection, hold, g, work = std::move(work)](bool in_time) mutable {
    if (!in_time) {
      FinishOnLoop(connection, std::move(hold), [connection, g] {
        if (StillWanted(*connection)) RefuseBusy(*connection, *g);
      });
      return;
    }
    FinishOnLoop(connection, std::move(hold), work());
  };
  // Refused, the job and its hold are dropped unrun: the session goes on.
  if (!ThePasswordChecks().Submit(client.PeerAddress(), g->now() + limits.login_time_limit, std::move(job),
                                  PoolBounds(limits))) {
    RefuseBusy(client, *g);
  }
}

void FinishCreation(tclient& client, const LoginForm& form, std::string stored_password) {
  if (!StillWanted(client)) return;
  uint32_t index = CreateCharacter(client, form, std::move(stored_password));
  if (index == 0) {
    // The ID counter has logged "Maximum ID capacity reached!".
    client.Close();
    return;
  }
  LogLine(kLogPause, "Player created: " + form.name + ".");
  script::TheScriptHost().StartScript(
      script::ScriptKind::kMisc, "oncreate",
      {std::to_string(index), std::to_string(form.choice_b), std::to_string(form.choice_a)});
  LoginFinish(client, index);
}

// Why the form can make no character, or null. A name with control
// characters would write lines of its own into the console and the log
// file ("Player created: Eve\nShutting down...") and into every client's
// name list; one without a name or a password is no character anyone can
// log in as.
const char* CreationFault(const LoginForm& form) {
  if (form.name.empty()) return "the name is empty";
  const bool control = std::any_of(form.name.begin(), form.name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return "the name holds control characters";
  if (form.password.empty()) return "the password is empty";
  return nullptr;
}

void RefuseCreation(tclient& client, LoginGuards& g, std::string_view reason) {
  Refuse(client, kRefusedWrongPassword);
  g.creations.Log(client.PeerAddress() + "\n" + std::string(reason),
                  ClientText(client) + " could not create a character: " + std::string(reason) + ".", kLogPause,
                  g.now());
}

// Whether the address may create one more character this hour; counts it
// when it may.
bool CountCreation(LoginGuards& g, const std::string& address, uint32_t per_hour) {
  std::lock_guard guard(g.created_lock);
  const auto now = g.now();
  if (!g.created.BeginCheck(address, per_hour, now)) return false;
  g.created.EndCheck(address, true, now);
  return true;
}

void BeginCreation(tclient& client, LoginForm form) {
  std::shared_ptr<LoginGuards> g = Guards();
  if (const char* fault = CreationFault(form)) {
    RefuseCreation(client, *g, fault);
    return;
  }
  const GameLimits limits = CurrentGameLimits();
  if (!CountCreation(*g, client.PeerAddress(), limits.characters_per_address_per_hour)) {
    RefuseCreation(client, *g, "too many characters from this address in the last hour");
    return;
  }
  std::shared_ptr<tclient> connection = client.shared_from_this();
  CheckOnPool(client, g, limits,
              [connection, form = std::move(form),
               iterations = limits.password_iterations]() mutable -> std::function<void()> {
                std::string stored, failure;
                try {
                  // Nothing to store for a client that has gone.
                  if (!connection->Closed()) stored = MakeStoredPassword(form.password, iterations);
                } catch (const std::exception& error) {
                  failure = error.what();  // no random bytes: reported on the loop
                }
                return [connection, form = std::move(form), stored = std::move(stored),
                        failure = std::move(failure)]() mutable {
                  if (!failure.empty()) throw std::runtime_error(failure);
                  FinishCreation(*connection, form, std::move(stored));
                };
              });
}

// The end of a login whose password check has come out `match`.
void FinishCheckedLogin(tclient& client, LoginGuards& g, uint32_t index, uint32_t id, bool match) {
  const std::string& address = client.PeerAddress();
  // A check skipped for a connection that went is no failure.
  if (!StillWanted(client)) return;
  g.failed.EndCheck(address, !match, g.now());
  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(index);
  if (player->ID() != id) {
    // Deleted while his password was checked.
    RefuseNoSuchPlayer(client, g);
    return;
  }
  std::string who = "player " + player->Name() + " (ID: " + std::to_string(id) + ")";
  if (!match) {
    // Only checked attempts come here, at most the failed-login limit a
    // minute from one address: each keeps its line.
    Refuse(client, kRefusedWrongPassword);
    LogLine(kLogPause, ClientText(client) + " tried to log in as " + who + " with a wrong password.");
    return;
  }
  bool bound = false;
  {
    std::lock_guard guard(online_lock);
    if (player->Online() == 0 && player->ID() != 0) {
      player->SetConnection(client.shared_from_this());
      player->SetOnline(1);
      bound = true;
    }
  }
  if (!bound) {
    Refuse(client, kRefusedWrongPassword);
    g.already_online.Log(client.PeerAddress(),
                         ClientText(client) + " tried to log in as " + who + " who is already logged in.", kLogPause,
                         g.now());
    return;
  }
  // Closed from now on, the session's end logs the player out as usual.
  client.SetPlayerIndex(index);
  LoginFinish(client, index);
}

}  // namespace

void ResetLoginGuards(LoginClock clock) {
  // The deadlines of the logins waiting for a check are read on it too.
  ThePasswordChecks().SetClock(clock);
  auto fresh = std::make_shared<LoginGuards>(std::move(clock));
  std::lock_guard guard(guards_lock);
  guards = std::move(fresh);
}

void HandleLogin(tclient& client, std::span<const uint8_t> packet) {
  if (!rules::IsServerActive()) return;
  // A login behind a refused one in the same read: the connection is going.
  if (client.Closing()) return;
  LoginForm form = ReadForm(packet);
  if (form.id == 0) {
    BeginCreation(client, std::move(form));
    return;
  }

  std::shared_ptr<LoginGuards> g = Guards();
  const std::string& address = client.PeerAddress();
  World& world = TheWorld();
  uint32_t index = world.data.PrimitiveGetObject(OTPLAYER, form.id);
  if (index == 0) {
    RefuseNoSuchPlayer(client, *g);
    return;
  }
  const GameLimits limits = CurrentGameLimits();
  if (!g->failed.BeginCheck(address, limits.failed_logins_per_minute, g->now())) {
    RefuseLockedOut(client, *g);
    return;
  }
  std::shared_ptr<tclient> connection = client.shared_from_this();
  CheckOnPool(client, g, limits,
              [connection, g, index, id = form.id, password = std::move(form.password),
               stored = world.data.PlayerAt(index)->Password(),
               limit = limits.failed_logins_per_minute]() -> std::function<void()> {
                // An address locked out while its login waited gets no check.
                if (!connection->Closed() && !g->failed.BeginCheck(connection->PeerAddress(), limit, g->now())) {
                  return [connection, g] {
                    if (StillWanted(*connection)) RefuseLockedOut(*connection, *g);
                  };
                }
                // A check for a client that has gone is skipped: the
                // shutdown closes every connection first, so the queue
                // drains at once.
                const bool match = !connection->Closed() && CheckPassword(password, stored);
                return [connection, g, index, id, match] { FinishCheckedLogin(*connection, *g, index, id, match); };
              });
}

void LogoutBegins(uint32_t player) {
  std::lock_guard guard(leaving_lock);
  leaving.push_back(player);
}

void WaitForLogouts() {
  std::unique_lock lock(leaving_lock);
  leaving_changed.wait(lock, [] { return leaving.empty(); });
}

void Logout(uint32_t index) {
  LeavingEnds ends(index);
  if (!rules::IsServerActive()) return;
  World& world = TheWorld();
  std::shared_ptr<tplayer> player = world.data.PlayerAt(index);
  if (player->ID() == 0) return;
  // The line names the player who left, whatever happens to the record
  // after he is offline.
  const std::string name = player->Name();
  bool hidden = player->Hidden() != 0;
  for (uint32_t viewer : rules::OnlinePlayersInView(player->X(), player->Y())) {
    if (viewer == index) continue;
    if (hidden && !world.data.PlayerAt(viewer)->IsPrivileged()) continue;
    RemoveObject(OTPLAYER, viewer, index);
  }
  {
    // Cleared together under the login lock: a login waiting for this
    // player to go sees it either fully online or fully gone.
    std::lock_guard guard(online_lock);
    player->SetConnection(nullptr);
    player->SetOnline(0);
  }
  rules::EndInputRequests(index);
  for (PlayerBusy flag : {PlayerBusy::KnownNpcsBusy, PlayerBusy::KnownPlayersBusy, PlayerBusy::KnownItemsBusy,
                          PlayerBusy::OpenContainersBusy}) {
    BusyGuard guard(player, flag);
    switch (flag) {
      case PlayerBusy::KnownNpcsBusy: player->SetKnownNpcs({}); break;
      case PlayerBusy::KnownPlayersBusy: player->SetKnownPlayers({}); break;
      case PlayerBusy::KnownItemsBusy: player->SetKnownItems({}); break;
      default: player->SetOpenContainers({}); break;
    }
  }
  LogLine(kLogPause, "Player logged out: " + name);
}

}  // namespace veyrune::protocol
