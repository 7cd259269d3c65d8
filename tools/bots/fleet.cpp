#include "fleet.h"
#include "process_stats.h"

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "source_address.h"
#include "testclient.h"

namespace veyrune::bots {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using testclient::Packet;
using testclient::PacketAssembler;

// Walkers keep their direction most of the time, as players do; a change of
// direction is a request of its own that only turns the character.
constexpr double kKeepDirection = 0.75;
// One tile in each direction, north (decreasing Y) clockwise.
constexpr std::array<std::pair<int, int>, 8> kStepOffsets = {
    {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}}};
constexpr uint8_t kBackpackLayer = 9;
// A loss or a login timeout is noticed up to about this long after its limit has passed. The final
// wait in RunFleet therefore adds two of these periods on top of lost_after.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

// Clamps instead of wrapping: a negative duration gives 0, and anything beyond 4294967295
// microseconds (about 71 minutes) gives that maximum.
uint32_t Micros(Clock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(us, UINT32_MAX));
}

// User plus system time of the whole process, so all lane threads are included. Only the
// difference of two calls is meaningful here; RunFleet takes one at each end of the walk phase.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one lane counted; merged into the report at the end.
struct Tally {
  uint64_t logins_ok = 0, logins_refused = 0, logins_failed = 0;
  std::vector<uint32_t> login_us;
  std::optional<Clock::time_point> last_login_answer;
  uint64_t walks_sent = 0, turns = 0, accepted = 0, refused = 0, lost = 0, late = 0, held_back = 0, missed_ticks = 0;
  std::vector<uint32_t> walk_us;
  std::vector<WalkSample> walk_samples;
  uint64_t speeches = 0, disconnects = 0, packets_in = 0, bytes_in = 0;
  uint64_t item_moves = 0, item_moves_done = 0, item_refusals = 0, item_moves_lost = 0, without_item = 0;
  std::vector<uint32_t> drag_us;
  uint64_t logouts = 0, login_retries = 0;
  std::string first_error;
};

// The counts the coordinating thread reads while the lanes run.
struct LiveCounts {
  std::atomic<uint64_t> logins_ok{0}, logins_refused{0}, logins_failed{0}, login_retries{0}, disconnects{0},
      logouts{0}, walks_sent{0};
};

void Bump(std::atomic<uint64_t>& count) { count.fetch_add(1, std::memory_order_relaxed); }

struct Shared {
  const FleetOptions& options;
  std::vector<tcp::endpoint> endpoints;
  std::atomic<uint32_t> logins_resolved{0};
  // Logins under way (connected or connecting, no answer yet).
  std::atomic<int64_t> logins_in_flight{0};
};

struct Lane;

struct Bot {
  enum class State { kWaiting, kConnecting, kLoggingIn, kReady, kDone };
  // The worn backpack's way through an item move.
  enum class Drag { kNoItem, kWorn, kDropping, kOnGround, kEquipping, kLost };

  Bot(Lane& lane, asio::io_context& io, const BotAccount& account, uint32_t seed);

  Lane& lane;
  BotAccount account;
  tcp::socket socket;
  asio::steady_timer start_timer, walk_timer, speak_timer, drag_timer;
  PacketAssembler assembler;
  std::array<uint8_t, 16 * 1024> buffer{};
  std::deque<std::vector<uint8_t>> outgoing;
  bool writing = false;
  State state = State::kWaiting;
  Clock::time_point login_started{};
  Clock::time_point next_walk{};
  uint8_t facing = 0;
  bool facing_known = false;
  uint8_t next_sequence = 0;
  // Unanswered walk requests by sequence number, and in the order sent (the
  // sweep looks only at the oldest).
  std::array<std::optional<Clock::time_point>, 256> pending{};
  // Entries are not removed when an answer comes in. Sweep drops them later, once the time stored
  // here no longer matches the one in pending.
  std::deque<std::pair<uint8_t, Clock::time_point>> sent_order;
  uint32_t lines_said = 0;
  std::mt19937 random;

  // Where the character stands, as the server last said (the draw of itself,
  // a refused step) and the accepted steps since; for each unanswered walk
  // request the direction of its step, or -1 for a turn.
  uint32_t own_id = 0;
  // Until the server has given a position, x and y are mere zeros, so StartItemMove refuses to
  // drop anything.
  bool place_known = false;
  uint16_t x = 0, y = 0;
  int8_t z = 0;
  std::array<int8_t, 256> step_of{};
  // The item move: the backpack's ID (without the item bit), where it is,
  // and when the step now under way was sent.
  Drag drag = Drag::kNoItem;
  uint32_t backpack_id = 0;
  Clock::time_point drag_sent{};
  // The walk requests still unanswered: a drop waits until there are none,
  // since only then does the bot know the tile it will stand on.
  uint32_t unanswered = 0;
  // Set when an item move came due while walks were unanswered. Answered then starts the move as
  // soon as the last answer arrives, without waiting for the next drag timer.
  bool move_waiting = false;

  // Each connection of the bot has its own number: the completions of an
  // earlier connection's operations find a newer one and do nothing.
  uint32_t generation = 0;
  bool tried = false;  // the bot has started a login at least once
  std::optional<Clock::time_point> first_try;  // of the login now under way, retries included
  // Churn: when this session's walking ends, and whether the bot is
  // waiting for its last answers before it logs out.
  Clock::time_point session_end = Clock::time_point::max();
  bool leaving = false;
};

struct Lane {
  explicit Lane(Shared& shared) : shared(shared), work(asio::make_work_guard(io)), sweep_timer(io) {}

  Shared& shared;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::steady_timer sweep_timer;
  std::vector<std::unique_ptr<Bot>> bots;
  Tally tally;
  LiveCounts live;
  std::atomic<uint64_t> outstanding{0};  // unanswered walks; read by the coordinating thread
  Clock::time_point walk_start = Clock::time_point::max();
  Clock::time_point walk_end = Clock::time_point::max();
  std::thread thread;

  const FleetOptions& options() const { return shared.options; }
  bool echo() const { return options().mode == FleetMode::kEcho; }
  bool churn() const { return options().churn_session.count() > 0; }
};

// In echo mode the bot gets its own requests back, so the assembler has to parse the client's
// packet formats rather than the server's.
Bot::Bot(Lane& lane, asio::io_context& io, const BotAccount& account, uint32_t seed)
    : lane(lane),
      account(account),
      socket(io),
      start_timer(io),
      walk_timer(io),
      speak_timer(io),
      drag_timer(io),
      assembler(lane.echo() ? PacketAssembler::Direction::kFromClient : PacketAssembler::Direction::kFromServer),
      random(seed) {}

// Keeps only the lane's first error; later ones are often consequences of it.
void Note(Lane& lane, const std::string& error) {
  if (lane.tally.first_error.empty()) lane.tally.first_error = error;
}

// Can be called repeatedly. Cancelling makes pending handlers finish with operation_aborted, but a
// handler that was already queued may still run without an error. That is why the handlers check
// the state as well, and why it is set to kDone before anything else.
void Close(Bot& bot) {
  if (bot.state == Bot::State::kDone && !bot.socket.is_open()) return;
  bot.state = Bot::State::kDone;
  boost::system::error_code ignored;
  bot.start_timer.cancel();
  bot.walk_timer.cancel();
  bot.speak_timer.cancel();
  bot.drag_timer.cancel();
  bot.socket.shutdown(tcp::socket::shutdown_both, ignored);
  bot.socket.close(ignored);
}

void Connect(Bot& bot);
void StartBotWalking(Bot& bot, Clock::time_point start, bool first_session);

void ResolveLogin(Bot& bot) {
  bot.lane.shared.logins_in_flight.fetch_sub(1);
  bot.lane.shared.logins_resolved.fetch_add(1);
}

// A new connection and a new login after the pause; the state of the
// ended connection goes with it.
void Renew(Bot& bot) {
  Lane& lane = bot.lane;
  Close(bot);
  bot.generation++;
  bot.state = Bot::State::kWaiting;
  bot.assembler = PacketAssembler(PacketAssembler::Direction::kFromServer);
  bot.outgoing.clear();
  bot.writing = false;
  for (auto& slot : bot.pending) {
    if (slot) lane.outstanding.fetch_sub(1, std::memory_order_relaxed);
    slot.reset();
  }
  bot.sent_order.clear();
  bot.unanswered = 0;
  bot.facing_known = false;
  bot.place_known = false;
  bot.drag = Bot::Drag::kNoItem;
  bot.move_waiting = false;
  bot.leaving = false;
  bot.session_end = Clock::time_point::max();
  bot.start_timer.expires_after(lane.options().churn_pause);
  bot.start_timer.async_wait([&bot, generation = bot.generation](const boost::system::error_code& ec) {
    if (ec || generation != bot.generation || bot.state != Bot::State::kWaiting) return;
    if (Clock::now() < bot.lane.walk_end) Connect(bot);
  });
}

// Churn: every ended connection is followed by a new one while the walking
// lasts. Otherwise an ended connection stays ended.
void Reconnect(Bot& bot) {
  if (bot.lane.churn() && Clock::now() < bot.lane.walk_end) {
    Renew(bot);
  } else {
    Close(bot);
  }
}

void LoginFailed(Bot& bot, const std::string& why) {
  bot.lane.tally.logins_failed++;
  Bump(bot.lane.live.logins_failed);
  bot.first_try.reset();
  Note(bot.lane, why);
  ResolveLogin(bot);
  Reconnect(bot);
}

void LoggedIn(Bot& bot) {
  Clock::time_point now = Clock::now();
  bot.state = Bot::State::kReady;
  bot.lane.tally.logins_ok++;
  Bump(bot.lane.live.logins_ok);
  bot.lane.tally.login_us.push_back(Micros(now - *bot.first_try));
  bot.lane.tally.last_login_answer = now;
  bot.first_try.reset();
  ResolveLogin(bot);
  // A bot that logs in again while the others walk starts walking at once.
  Lane& lane = bot.lane;
  if (lane.churn() && lane.walk_start != Clock::time_point::max() && now < lane.walk_end) {
    StartBotWalking(bot, std::max(now, lane.walk_start), false);
  }
}

// Churn: the session is over and its requests are answered (or lost).
void LogOut(Bot& bot) {
  bot.lane.tally.logouts++;
  Bump(bot.lane.live.logouts);
  Reconnect(bot);
}

// The connection ended without our asking.
void Ended(Bot& bot, const std::string& why) {
  switch (bot.state) {
    case Bot::State::kConnecting:
    case Bot::State::kLoggingIn:
      LoginFailed(bot, why);
      return;
    case Bot::State::kReady:
      bot.lane.tally.disconnects++;
      Bump(bot.lane.live.disconnects);
      Note(bot.lane, why);
      Reconnect(bot);
      return;
    case Bot::State::kWaiting:
    case Bot::State::kDone:
      return;
  }
}

void WriteNext(Bot& bot) {
  if (bot.writing || bot.outgoing.empty() || bot.state == Bot::State::kDone) return;
  bot.writing = true;
  asio::async_write(bot.socket, asio::buffer(bot.outgoing.front()),
                    [&bot, generation = bot.generation](const boost::system::error_code& ec, size_t) {
                      if (generation != bot.generation) return;
                      bot.writing = false;
                      if (ec) {
                        if (ec != asio::error::operation_aborted) Ended(bot, "send: " + ec.message());
                        return;
                      }
                      bot.outgoing.pop_front();
                      WriteNext(bot);
                    });
}

void Send(Bot& bot, std::vector<uint8_t> bytes) {
  bot.outgoing.push_back(std::move(bytes));
  WriteNext(bot);
}

void StartItemMove(Bot& bot);

void Answered(Bot& bot, uint8_t sequence, bool refused) {
  Tally& tally = bot.lane.tally;
  auto& sent = bot.pending[sequence];
  if (!sent) {
    tally.late++;
    return;
  }
  const uint32_t us = Micros(Clock::now() - *sent);
  tally.walk_us.push_back(us);
  if (bot.lane.options().keep_walk_samples) tally.walk_samples.push_back({*sent, us});
  sent.reset();
  bot.lane.outstanding.fetch_sub(1, std::memory_order_relaxed);
  (refused ? tally.refused : tally.accepted)++;
  if (!refused && bot.step_of[sequence] >= 0) {
    const auto [dx, dy] = kStepOffsets[static_cast<size_t>(bot.step_of[sequence])];
    bot.x = static_cast<uint16_t>(bot.x + dx);
    bot.y = static_cast<uint16_t>(bot.y + dy);
  }
  if (bot.unanswered > 0) bot.unanswered--;
  if (bot.leaving && bot.unanswered == 0) {
    LogOut(bot);
    return;
  }
  if (bot.move_waiting && bot.unanswered == 0) StartItemMove(bot);
}

// --- Item moves ----------------------------------------------------------------

uint32_t Unflagged(uint32_t id) { return id & 0x0FFFFFFF; }

// Picks the backpack up and puts it on again (from the ground, or where a
// refused move left it).
void SendEquip(Bot& bot) {
  bot.drag = Bot::Drag::kEquipping;
  bot.drag_sent = Clock::now();
  Send(bot, testclient::BuildPickUp(bot.backpack_id, 0));
  Send(bot, testclient::BuildEquip(bot.backpack_id, bot.own_id));
}

// Called by the drag timer and by Answered. It acts only from a resting state: a backpack on the
// ground is put on again, and a worn one is dropped at the bot's feet. In the middle of a move,
// without a backpack or after a lost move it does nothing, so a timer that fires too early does no
// harm.
void StartItemMove(Bot& bot) {
  Tally& tally = bot.lane.tally;
  if (bot.drag == Bot::Drag::kOnGround) {
    SendEquip(bot);  // a refused put-on, tried again
    return;
  }
  if (bot.drag != Bot::Drag::kWorn || !bot.place_known) return;
  bot.move_waiting = bot.unanswered > 0;
  if (bot.move_waiting) return;
  // Counted when the drop is really sent, not while it waits for walk answers. Retrying a refused
  // put-on does not count as a new move.
  tally.item_moves++;
  bot.drag = Bot::Drag::kDropping;
  bot.drag_sent = Clock::now();
  Send(bot, testclient::BuildPickUp(bot.backpack_id, 0));
  Send(bot, testclient::BuildDrop(bot.backpack_id, bot.x, bot.y, bot.z, testclient::kGroundTarget));
}

// Measures from the latest drag_sent, so a complete move yields two samples: one for the drop and
// one for putting the backpack on again.
void ItemAnswered(Bot& bot) { bot.lane.tally.drag_us.push_back(Micros(Clock::now() - bot.drag_sent)); }

// Returns to the state before the refused half, from which the next drag timer tries again. If one
// failure brings two refusal packets, the second normally finds a resting state and changes
// nothing.
void ItemRefused(Bot& bot) {
  if (bot.drag == Bot::Drag::kDropping) {
    bot.lane.tally.item_refusals++;
    bot.drag = Bot::Drag::kWorn;
  } else if (bot.drag == Bot::Drag::kEquipping) {
    bot.lane.tally.item_refusals++;
    bot.drag = Bot::Drag::kOnGround;
  }
}

// The packets that tell the bot where its backpack is.
void HandleItemPacket(Bot& bot, const Packet& packet) {
  switch (packet.type) {
    case testclient::kEquipPacketType:
      if (auto equip = testclient::DecodeEquip(packet); equip && equip->holder_id == bot.own_id) {
        // The first item on the backpack layer of the bot's own character is taken as its
        // backpack. This relies on own_id, which the login confirmation sets.
        if (bot.drag == Bot::Drag::kNoItem && equip->layer == kBackpackLayer) {
          bot.backpack_id = Unflagged(equip->item_id);
          bot.drag = Bot::Drag::kWorn;
        } else if (bot.drag == Bot::Drag::kEquipping && Unflagged(equip->item_id) == bot.backpack_id) {
          ItemAnswered(bot);
          bot.lane.tally.item_moves_done++;
          bot.drag = Bot::Drag::kWorn;
        }
      }
      break;
    case testclient::kDrawObjectType:
      if (bot.drag != Bot::Drag::kDropping) break;
      if (auto draw = testclient::DecodeDrawObject(packet); draw && Unflagged(draw->id) == bot.backpack_id) {
        // The latency has to be taken first, because SendEquip overwrites drag_sent with the start
        // of the second half.
        ItemAnswered(bot);
        SendEquip(bot);
      }
      break;
    case testclient::kDragRefusedType:
      ItemRefused(bot);
      break;
    case testclient::kTextType:
      if (auto text = testclient::DecodeText(packet); text && text->text == "Too far away!") ItemRefused(bot);
      break;
    default:
      break;
  }
}

void Handle(Bot& bot, const Packet& packet) {
  Tally& tally = bot.lane.tally;
  tally.packets_in++;
  if (bot.lane.echo()) {
    if (packet.type == testclient::kWalkType && packet.bytes.size() >= 6) Answered(bot, packet.bytes[5], false);
    return;
  }
  switch (packet.type) {
    case testclient::kLoginConfirmType:
      if (auto confirm = testclient::DecodeLoginConfirm(packet)) bot.own_id = confirm->id;
      if (bot.state == Bot::State::kLoggingIn) LoggedIn(bot);
      break;
    case testclient::kLoginRefusedType:
      if (bot.state == Bot::State::kLoggingIn) {
        auto refused = testclient::DecodeLoginRefused(packet);
        const auto& options = bot.lane.options();
        if (refused && refused->code == 0 && options.retry_refused_for.count() > 0 &&
            Clock::now() - *bot.first_try < options.retry_refused_for) {
          // Most likely still online from its last connection: again, on a
          // new one, without counting this as an answer.
          tally.login_retries++;
          Bump(bot.lane.live.login_retries);
          bot.lane.shared.logins_in_flight.fetch_sub(1);
          Renew(bot);  // keeps the first try, so that the retries end
          break;
        }
        tally.logins_refused++;
        Bump(bot.lane.live.logins_refused);
        bot.first_try.reset();
        Note(bot.lane, bot.account.name + " refused with code " + std::to_string(refused ? refused->code : -1));
        ResolveLogin(bot);
        Reconnect(bot);
      }
      break;
    case testclient::kDrawSelfType:
      if (auto self = testclient::DecodeDrawSelf(packet)) {
        bot.facing = self->facing;
        bot.facing_known = true;
        bot.x = self->x;
        bot.y = self->y;
        bot.z = self->z;
        bot.place_known = true;
      }
      break;
    case testclient::kWalkAcceptType:
      if (auto accept = testclient::DecodeWalkAccept(packet)) Answered(bot, accept->sequence, false);
      break;
    case testclient::kWalkRefuseType:
      if (auto refuse = testclient::DecodeWalkRefuse(packet)) {
        // The server put the character back: it stands and faces where it
        // says.
        bot.facing = refuse->facing;
        bot.x = refuse->x;
        bot.y = refuse->y;
        bot.z = refuse->z;
        bot.place_known = true;
        Answered(bot, refuse->sequence, true);
      }
      break;
    default:
      HandleItemPacket(bot, packet);
      break;
  }
}

void Read(Bot& bot) {
  bot.socket.async_read_some(asio::buffer(bot.buffer), [&bot, generation = bot.generation](
                                                         const boost::system::error_code& ec, size_t n) {
    if (generation != bot.generation) return;
    if (ec) {
      if (ec != asio::error::operation_aborted) Ended(bot, ec == asio::error::eof ? "closed by the server" : "receive: " + ec.message());
      return;
    }
    bot.lane.tally.bytes_in += n;
    bool sound = bot.assembler.Feed(std::span<const uint8_t>(bot.buffer.data(), n));
    while (auto packet = bot.assembler.Next()) {
      Handle(bot, *packet);
      // Closed, or (churn) already waiting for its next connection.
      if (generation != bot.generation || bot.state == Bot::State::kDone) return;
    }
    if (!sound) {
      Ended(bot, "garbled stream: " + bot.assembler.error());
      return;
    }
    Read(bot);
  });
}

void Connect(Bot& bot) {
  bot.state = Bot::State::kConnecting;
  bot.login_started = Clock::now();
  bot.tried = true;
  if (!bot.first_try) bot.first_try = bot.login_started;
  bot.lane.shared.logins_in_flight.fetch_add(1);
  auto connected = [&bot, generation = bot.generation](const boost::system::error_code& ec) {
    if (generation != bot.generation) return;
    if (bot.state != Bot::State::kConnecting) return;  // timed out meanwhile
    if (ec) {
      LoginFailed(bot, "connect: " + ec.message());
      return;
    }
    boost::system::error_code ignored;
    bot.socket.set_option(tcp::no_delay(true), ignored);
    Read(bot);
    if (bot.lane.echo()) {
      LoggedIn(bot);
      return;
    }
    bot.state = Bot::State::kLoggingIn;
    testclient::LoginForm form;
    form.player_id = bot.account.id;
    form.password = bot.account.password;
    if (bot.account.id == 0) {
      form = testclient::NewCharacterForm(bot.account.name, bot.account.password);
    }
    Send(bot, testclient::BuildLogin(form));
  };
  const uint32_t sources = bot.lane.shared.options.source_addresses;
  if (sources == 0) {
    asio::async_connect(bot.socket, bot.lane.shared.endpoints,
                        [connected](const boost::system::error_code& ec, const tcp::endpoint&) { connected(ec); });
    return;
  }
  // From a loopback address of its own: 127.1.0.1 and on, 250 to a third byte.
  const uint32_t k = bot.lane.shared.options.first_source_address + bot.account.number % sources;
  const asio::ip::address_v4 from(
      asio::ip::address_v4::uint_type{(127u << 24) | (1u << 16) | ((k / 250) << 8) | (k % 250 + 1)});
  const tcp::endpoint& target = bot.lane.shared.endpoints.front();
  boost::system::error_code closed;
  bot.socket.close(closed);
  const boost::system::error_code ec = OpenFrom(bot.socket, target, from);
  if (ec) {
    asio::post(bot.socket.get_executor(), [connected, ec] { connected(ec); });
    return;
  }
  bot.socket.async_connect(target, connected);
}

void SendWalk(Bot& bot, Clock::time_point now) {
  Tally& tally = bot.lane.tally;
  uint8_t sequence = bot.next_sequence;
  if (bot.pending[sequence]) {
    // 256 requests are still unanswered: reusing the number would make the
    // answers ambiguous.
    tally.held_back++;
    return;
  }
  std::uniform_real_distribution<double> chance(0, 1);
  uint8_t direction = bot.facing;
  if (!bot.facing_known || chance(bot.random) >= kKeepDirection) {
    direction = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 7)(bot.random));
  }
  const bool step = bot.facing_known && direction == bot.facing;
  if (bot.facing_known && !step) tally.turns++;
  bot.step_of[sequence] = step ? static_cast<int8_t>(direction) : int8_t{-1};
  bot.unanswered++;
  bot.facing = direction;
  bot.facing_known = true;
  bot.pending[sequence] = now;
  bot.sent_order.emplace_back(sequence, now);
  bot.next_sequence++;
  tally.walks_sent++;
  Bump(bot.lane.live.walks_sent);
  bot.lane.outstanding.fetch_add(1, std::memory_order_relaxed);
  Send(bot, testclient::BuildWalk(direction, sequence));
}

Clock::duration Interval(const FleetOptions& options) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
}

void ScheduleWalk(Bot& bot) {
  bot.walk_timer.expires_at(bot.next_walk);
  bot.walk_timer.async_wait([&bot, generation = bot.generation](const boost::system::error_code& ec) {
    if (ec || generation != bot.generation || bot.state != Bot::State::kReady) return;
    Clock::time_point now = Clock::now();
    if (now >= bot.lane.walk_end) return;
    if (now >= bot.session_end) {
      // Churn: no more requests; log out once the last one is answered.
      bot.leaving = true;
      if (bot.unanswered == 0) LogOut(bot);
      return;
    }
    SendWalk(bot, now);
    // Open loop on a fixed schedule. A lane that fell behind skips the ticks
    // it missed rather than sending them in a burst, and counts them: they
    // show that the bots' own machine could not keep the rate.
    Clock::duration interval = Interval(bot.lane.options());
    auto missed = std::max<Clock::rep>((now - bot.next_walk) / interval, 0);
    bot.lane.tally.missed_ticks += static_cast<uint64_t>(missed);
    bot.next_walk += interval * (missed + 1);
    ScheduleWalk(bot);
  });
}

void ScheduleSpeech(Bot& bot, Clock::time_point at) {
  bot.speak_timer.expires_at(at);
  bot.speak_timer.async_wait([&bot, generation = bot.generation](const boost::system::error_code& ec) {
    if (ec || generation != bot.generation || bot.state != Bot::State::kReady || bot.leaving) return;
    Clock::time_point now = Clock::now();
    if (now >= bot.lane.walk_end) return;
    bot.lines_said++;
    bot.lane.tally.speeches++;
    Send(bot, testclient::BuildSpeech("hello from bot " + std::to_string(bot.account.number) + ", line " +
                                      std::to_string(bot.lines_said)));
    // Spread around the mean so that the bots do not speak in chorus.
    double jitter = std::uniform_real_distribution<double>(0.75, 1.25)(bot.random);
    ScheduleSpeech(bot, now + std::chrono::duration_cast<Clock::duration>(bot.lane.options().speak_every * jitter));
  });
}

void ScheduleItemMove(Bot& bot, Clock::time_point at) {
  bot.drag_timer.expires_at(at);
  bot.drag_timer.async_wait([&bot, generation = bot.generation](const boost::system::error_code& ec) {
    if (ec || generation != bot.generation || bot.state != Bot::State::kReady || bot.leaving) return;
    Clock::time_point now = Clock::now();
    if (now >= bot.lane.walk_end) return;
    StartItemMove(bot);
    double jitter = std::uniform_real_distribution<double>(0.75, 1.25)(bot.random);
    ScheduleItemMove(bot, now + std::chrono::duration_cast<Clock::duration>(bot.lane.options().drag_every * jitter));
  });
}

void StartBotWalking(Bot& bot, Clock::time_point start, bool first_session) {
  const FleetOptions& options = bot.lane.options();
  Clock::duration interval = Interval(options);
  // Random phases keep the fleet's requests evenly spread in time.
  std::uniform_real_distribution<double> phase(0, 1);
  bot.next_walk = start + std::chrono::duration_cast<Clock::duration>(interval * phase(bot.random));
  if (bot.lane.churn()) {
    // The first sessions end at random points, so that the logouts and
    // logins are spread over the run from the start.
    double share = first_session ? phase(bot.random) : 1.0;
    bot.session_end = start + std::chrono::duration_cast<Clock::duration>(options.churn_session * share);
  }
  ScheduleWalk(bot);
  if (options.speak_every.count() > 0) {
    ScheduleSpeech(bot, start + std::chrono::duration_cast<Clock::duration>(options.speak_every * phase(bot.random)));
  }
  if (options.drag_every.count() > 0 && !bot.lane.echo()) {
    ScheduleItemMove(bot, start + std::chrono::duration_cast<Clock::duration>(options.drag_every * phase(bot.random)));
  }
}

void StartWalking(Lane& lane, Clock::time_point start, Clock::time_point end) {
  lane.walk_start = start;
  lane.walk_end = end;
  for (auto& bot : lane.bots) {
    if (bot->state == Bot::State::kReady) StartBotWalking(*bot, start, true);
  }
}

// Counts the requests unanswered for too long as lost, and the logins that
// took too long as failed.
void Sweep(Lane& lane, bool final) {
  Clock::time_point now = Clock::now();
  const FleetOptions& options = lane.options();
  for (auto& bot : lane.bots) {
    auto& order = bot->sent_order;
    while (!order.empty()) {
      auto [sequence, sent] = order.front();
      auto& slot = bot->pending[sequence];
      if (!slot || *slot != sent) {
        order.pop_front();  // answered (the slot may since hold a newer request)
        continue;
      }
      if (!final && now - sent < options.lost_after) break;
      lane.tally.lost++;
      if (bot->unanswered > 0) bot->unanswered--;
      slot.reset();
      lane.outstanding.fetch_sub(1, std::memory_order_relaxed);
      order.pop_front();
    }
    if (!final && bot->leaving && bot->state == Bot::State::kReady && bot->unanswered == 0) LogOut(*bot);
    const bool moving = bot->drag == Bot::Drag::kDropping || bot->drag == Bot::Drag::kEquipping;
    // A move still under way at the very end is not counted either way.
    if (moving && now - bot->drag_sent >= options.lost_after) {
      lane.tally.item_moves_lost++;
      bot->drag = Bot::Drag::kLost;
    }
    bool logging_in = bot->state == Bot::State::kConnecting || bot->state == Bot::State::kLoggingIn;
    if (logging_in && (final || now - *bot->first_try >= options.login_timeout)) {
      LoginFailed(*bot, "no login answer within " + std::to_string(options.login_timeout.count()) + " ms");
    }
  }
}

void KeepSweeping(Lane& lane) {
  lane.sweep_timer.expires_after(kSweepEvery);
  lane.sweep_timer.async_wait([&lane](const boost::system::error_code& ec) {
    if (ec) return;
    Sweep(lane, false);
    KeepSweeping(lane);
  });
}

void Finish(Lane& lane) {
  Sweep(lane, true);
  lane.sweep_timer.cancel();
  for (auto& bot : lane.bots) {
    // A bot still waiting for its start never got to try (in churn, a bot
    // waiting to log in again has had its logins).
    if (bot->state == Bot::State::kWaiting && !bot->tried) {
      bot->lane.tally.logins_failed++;
      Note(lane, "never started");
    }
    if (lane.options().drag_every.count() > 0 && bot->drag == Bot::Drag::kNoItem) lane.tally.without_item++;
    Close(*bot);
  }
  lane.work.reset();
  lane.io.stop();
}

void Merge(FleetReport& report, std::vector<uint32_t>& login_us, std::vector<uint32_t>& walk_us,
           std::vector<uint32_t>& drag_us, std::optional<Clock::time_point>& last_answer, Tally& t) {
  report.logins_ok += t.logins_ok;
  report.logins_refused += t.logins_refused;
  report.logins_failed += t.logins_failed;
  login_us.insert(login_us.end(), t.login_us.begin(), t.login_us.end());
  if (t.last_login_answer && (!last_answer || *t.last_login_answer > *last_answer)) last_answer = t.last_login_answer;
  report.walks_sent += t.walks_sent;
  report.turns += t.turns;
  report.accepted += t.accepted;
  report.refused += t.refused;
  report.lost += t.lost;
  report.late += t.late;
  report.held_back += t.held_back;
  report.missed_ticks += t.missed_ticks;
  walk_us.insert(walk_us.end(), t.walk_us.begin(), t.walk_us.end());
  report.walk_samples.insert(report.walk_samples.end(), t.walk_samples.begin(), t.walk_samples.end());
  report.speeches += t.speeches;
  report.item_moves += t.item_moves;
  report.item_moves_done += t.item_moves_done;
  report.item_refusals += t.item_refusals;
  report.item_moves_lost += t.item_moves_lost;
  report.without_item += t.without_item;
  drag_us.insert(drag_us.end(), t.drag_us.begin(), t.drag_us.end());
  report.disconnects += t.disconnects;
  report.logouts += t.logouts;
  report.login_retries += t.login_retries;
  report.packets_in += t.packets_in;
  report.bytes_in += t.bytes_in;
  if (report.first_error.empty()) report.first_error = t.first_error;
}

// Waits on the coordinating thread until `done` holds or the deadline passes.
template <class Done>
void WaitUntil(Clock::time_point deadline, Done done) {
  while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

FleetReport RunFleet(const FleetOptions& options) {
  if (options.accounts.empty()) throw std::invalid_argument("a fleet needs at least one bot");
  if (!(options.rate > 0) || options.rate > 1000) throw std::invalid_argument("the walk rate must be above 0 and at most 1000 per second");
  if (options.threads == 0 || options.threads > 64) throw std::invalid_argument("threads must be 1 to 64");
  if (options.logins_per_second < 0) throw std::invalid_argument("logins per second must not be negative");
  if (options.duration.count() <= 0) throw std::invalid_argument("the duration must be positive");
  // 127.1.0.1 to 127.1.254.250: 250 to each of 255 third bytes.
  if (options.source_addresses > 0 &&
      uint64_t{options.first_source_address} + options.source_addresses > 255u * 250u) {
    throw std::invalid_argument("the source addresses go beyond 127.1.254.250");
  }
  if (options.churn_session.count() < 0 || options.churn_pause.count() < 0) {
    throw std::invalid_argument("churn times must not be negative");
  }

  Shared shared{options, {}, {}};
  {
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(options.host, std::to_string(options.port), ec);
    if (ec) throw std::runtime_error("cannot resolve " + options.host + ": " + ec.message());
    for (const auto& entry : results) shared.endpoints.push_back(entry.endpoint());
  }

  std::vector<std::unique_ptr<Lane>> lanes;
  for (unsigned i = 0; i < options.threads; ++i) lanes.push_back(std::make_unique<Lane>(shared));
  const uint32_t count = static_cast<uint32_t>(options.accounts.size());
  for (uint32_t i = 0; i < count; ++i) {
    Lane& lane = *lanes[i % lanes.size()];
    lane.bots.push_back(std::make_unique<Bot>(lane, lane.io, options.accounts[i], options.seed * 7919u + i));
  }

  // Phase 1: connect and log in.
  Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    Lane& lane = *lanes[i % lanes.size()];
    Bot& bot = *lane.bots[i / lanes.size()];
    Clock::duration delay{};
    if (options.logins_per_second > 0) {
      delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / options.logins_per_second));
    }
    bot.start_timer.expires_at(start + delay);
    bot.start_timer.async_wait([&bot](const boost::system::error_code& ec) {
      if (!ec && bot.state == Bot::State::kWaiting) Connect(bot);
    });
  }
  for (auto& lane : lanes) {
    KeepSweeping(*lane);
    lane->thread = std::thread([&lane = *lane] { lane.io.run(); });
  }
  Clock::time_point pacing_end =
      start + (options.logins_per_second > 0
                   ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count / options.logins_per_second))
                   : Clock::duration{});
  WaitUntil(pacing_end + options.login_timeout + std::chrono::seconds(1),
            [&] { return shared.logins_resolved.load() >= count; });

  // Phase 2: walk and speak, all bots together.
  Clock::time_point walk_start = Clock::now() + std::chrono::milliseconds(100);
  Clock::time_point walk_end = walk_start + options.duration;
  for (auto& lane : lanes) {
    asio::post(lane->io, [&lane = *lane, walk_start, walk_end] { StartWalking(lane, walk_start, walk_end); });
  }
  std::this_thread::sleep_until(walk_start);
  double cpu_before = CpuSeconds();
  std::optional<ProcessStats> server_before = ReadProcessStats(options.server_pid);
  auto progress = [&](Clock::time_point now) {
    if (!options.on_progress) return;
    FleetProgress p;
    p.seconds = std::chrono::duration<double>(now - walk_start).count();
    for (auto& lane : lanes) {
      const LiveCounts& live = lane->live;
      p.logins_ok += live.logins_ok.load(std::memory_order_relaxed);
      p.logins_refused += live.logins_refused.load(std::memory_order_relaxed);
      p.logins_failed += live.logins_failed.load(std::memory_order_relaxed);
      p.login_retries += live.login_retries.load(std::memory_order_relaxed);
      p.disconnects += live.disconnects.load(std::memory_order_relaxed);
      p.logouts += live.logouts.load(std::memory_order_relaxed);
      p.walks_sent += live.walks_sent.load(std::memory_order_relaxed);
    }
    options.on_progress(p);
  };
  progress(walk_start);
  if (options.on_progress && options.progress_every.count() > 0) {
    for (Clock::time_point next = walk_start + options.progress_every; next < walk_end; next += options.progress_every) {
      std::this_thread::sleep_until(next);
      progress(next);
    }
  }
  std::this_thread::sleep_until(walk_end);
  double cpu_after = CpuSeconds();
  std::optional<ProcessStats> server_after = ReadProcessStats(options.server_pid);

  // Phase 3: the last answers (and, in churn, the logins under way), then
  // the end.
  const auto last_wait = options.churn_session.count() > 0 ? std::max(options.lost_after, options.login_timeout)
                                                           : options.lost_after;
  WaitUntil(walk_end + last_wait + std::chrono::milliseconds(2 * kSweepEvery), [&] {
    for (auto& lane : lanes) {
      if (lane->outstanding.load(std::memory_order_relaxed) != 0) return false;
    }
    return shared.logins_in_flight.load() <= 0;
  });
  progress(Clock::now());
  for (auto& lane : lanes) asio::post(lane->io, [&lane = *lane] { Finish(lane); });
  for (auto& lane : lanes) lane->thread.join();

  FleetReport report;
  report.bots = count;
  report.started = start;
  report.walk_seconds = std::chrono::duration<double>(options.duration).count();
  report.cpu_seconds = cpu_after - cpu_before;
  if (server_before && server_after) report.server_cpu_seconds = server_after->cpu_seconds - server_before->cpu_seconds;
  std::vector<uint32_t> login_us, walk_us, drag_us;
  std::optional<Clock::time_point> last_answer;
  for (auto& lane : lanes) Merge(report, login_us, walk_us, drag_us, last_answer, lane->tally);
  if (last_answer) report.login_seconds = std::chrono::duration<double>(*last_answer - start).count();
  report.login = Summarise(std::move(login_us));
  report.walk = Summarise(std::move(walk_us));
  report.drag = Summarise(std::move(drag_us));
  return report;
}

LatencySummary WalksSentBetween(const FleetReport& report, Clock::time_point from, Clock::time_point to) {
  std::vector<uint32_t> us;
  for (const WalkSample& sample : report.walk_samples) {
    if (sample.sent >= from && sample.sent < to) us.push_back(sample.us);
  }
  return Summarise(std::move(us));
}

}  // namespace veyrune::bots
