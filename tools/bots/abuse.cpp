#include "abuse.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "source_address.h"
#include "testclient.h"

namespace veyrune::bots {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(10);
// Connects under way at once, per attack: a server that stops accepting must
// not make the attacker pile up sockets.
constexpr uint64_t kMaxConnecting = 1024;
// A flooding connection that the server ended tries again after this.
constexpr auto kFloodRetry = std::chrono::seconds(1);
// Packets one flooding connection sends in one write at most.
constexpr uint64_t kMaxFloodBatch = 1000;
// A type the server reads to its declared length and ignores.
constexpr uint8_t kIgnoredType = 0x7E;
constexpr uint16_t kPingLength = 8;

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24
#endif
// Spreads a rate over the ticks; a late tick does not make up for lost time
// with a burst larger than a tenth of a second.
struct Pacer {
  double per_second = 0;
  double credit = 0;
  Clock::time_point last{};

  uint64_t Take(Clock::time_point now) {
    if (last == Clock::time_point{}) last = now;
    credit += per_second * std::chrono::duration<double>(now - last).count();
    credit = std::min(credit, per_second * 0.1 + 1);
    last = now;
    double whole = std::floor(credit);
    credit -= whole;
    return static_cast<uint64_t>(whole);
  }
};

}  // namespace

std::string_view AttackName(Attack attack) {
  switch (attack) {
    case Attack::kIdle: return "idle";
    case Attack::kGarbage: return "garbage";
    case Attack::kWrongLogins: return "wrong-logins";
    case Attack::kFlood: return "flood";
  }
  return "?";
}

std::set<Attack> ParseAttacks(std::string_view list) {
  constexpr Attack kAll[] = {Attack::kIdle, Attack::kGarbage, Attack::kWrongLogins, Attack::kFlood};
  std::set<Attack> attacks;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    start = comma + 1;
    if (name.empty()) continue;
    if (name == "all") {
      attacks.insert(std::begin(kAll), std::end(kAll));
      continue;
    }
    auto known = std::find_if(std::begin(kAll), std::end(kAll), [&](Attack a) { return AttackName(a) == name; });
    if (known == std::end(kAll)) {
      throw std::invalid_argument("unknown attack '" + std::string(name) +
                                  "' (idle, garbage, wrong-logins, flood or all)");
    }
    attacks.insert(*known);
  }
  if (attacks.empty()) throw std::invalid_argument("no attack named (idle, garbage, wrong-logins, flood or all)");
  return attacks;
}

FloodPacket ParseFloodPacket(std::string_view name) {
  if (name == "walk") return FloodPacket::kWalk;
  if (name == "ping") return FloodPacket::kPing;
  throw std::invalid_argument("unknown flood packet '" + std::string(name) + "' (walk or ping)");
}

// --- The attacks -----------------------------------------------------------------

struct Connection {
  enum class Stage { kConnecting, kOpen, kDone };
  Connection(asio::io_context& io, Attack attack) : socket(io), attack(attack) {}

  tcp::socket socket;
  Attack attack;
  Stage stage = Stage::kConnecting;
  Clock::time_point started = Clock::now();
  std::array<uint8_t, 4096> buffer{};
  testclient::PacketAssembler assembler;
  std::vector<uint8_t> outgoing;
  bool answered = false;  // wrong-logins: the login answer came
  // flood
  size_t slot = 0;
  bool logging_in = false;
  bool writing = false;
  uint8_t sequence = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

class AbuseRun::Impl {
 public:
  explicit Impl(AbuseOptions options) : options_(std::move(options)), tick_(io_), random_(options_.seed) {
    if (options_.attacks.empty()) throw std::invalid_argument("no attack to run");
    boost::system::error_code ec;
    server_ = tcp::endpoint(asio::ip::make_address(options_.host, ec), options_.port);
    if (ec || !server_.address().is_loopback()) {
      throw std::invalid_argument("attacks go to a loopback address only, not '" + options_.host + "'");
    }
    from_ = asio::ip::make_address(options_.from, ec);
    if (ec || !from_.is_loopback() || from_.is_v4() != server_.address().is_v4()) {
      throw std::invalid_argument("the attack address must be a loopback address of the server's family, not '" +
                                  options_.from + "'");
    }
    auto positive = [](double rate, const char* what) {
      if (!(rate > 0)) throw std::invalid_argument(std::string(what) + " must be above 0");
    };
    if (Has(Attack::kIdle)) {
      positive(options_.idle_per_second, "the idle connections' pace");
      if (options_.idle_count == 0) throw std::invalid_argument("the idle attack needs a count above 0");
    }
    if (Has(Attack::kGarbage)) {
      positive(options_.garbage_per_second, "the garbage connections per second");
      if (options_.garbage_bytes == 0) throw std::invalid_argument("garbage connections send at least 1 byte");
    }
    if (Has(Attack::kWrongLogins)) {
      positive(options_.wrong_logins_per_second, "the wrong logins per second");
      if (options_.wrong_login_id == 0) throw std::invalid_argument("wrong logins need an existing account's ID");
    }
    if (Has(Attack::kFlood)) {
      positive(options_.flood_per_second, "the flood's packets per second");
      if (options_.flood_connections == 0) throw std::invalid_argument("the flood needs at least one connection");
    }
    for (Attack attack : options_.attacks) reports_[attack];
    idle_pace_.per_second = options_.idle_per_second;
    garbage_pace_.per_second = options_.garbage_per_second;
    login_pace_.per_second = options_.wrong_logins_per_second;
    flood_.resize(Has(Attack::kFlood) ? options_.flood_connections : 0);
  }

  ~Impl() {
    if (thread_.joinable()) Stop();
  }

  void Start() {
    started_ = Clock::now();
    for (size_t slot = 0; slot < flood_.size(); ++slot) flood_[slot].next_try = started_;
    Tick();
    thread_ = std::thread([this] { io_.run(); });
  }

  AbuseReport Stop() {
    if (thread_.joinable()) {
      asio::post(io_, [this] {
        stopping_ = true;
        tick_.cancel();
        if (Has(Attack::kIdle)) reports_[Attack::kIdle].held_at_end = idle_open_;
        for (const ConnectionPtr& c : live_) {
          if (c->attack != Attack::kIdle) reports_[c->attack].open_at_end++;
          Close(*c);
        }
        io_.stop();
      });
      thread_.join();
      // Let the cancelled operations finish, so that every connection is
      // released here rather than inside the context's destruction.
      io_.restart();
      io_.poll();
      live_.clear();
    }
    AbuseReport report;
    report.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    for (auto& [attack, counts] : reports_) report.attacks.emplace_back(attack, counts);
    return report;
  }

 private:
  struct FloodSlot {
    ConnectionPtr connection;
    Clock::time_point next_try{};
    Pacer pace;
    uint8_t direction = 2;
  };

  bool Has(Attack attack) const { return options_.attacks.count(attack) > 0; }
  AttackReport& Report(Attack attack) { return reports_[attack]; }

  static void Note(AttackReport& report, const std::string& what) {
    if (report.first_error.empty()) report.first_error = what;
  }

  void Close(Connection& c) {
    if (c.stage == Connection::Stage::kOpen && c.attack == Attack::kIdle) idle_open_--;
    if (c.stage == Connection::Stage::kConnecting) connecting_[c.attack]--;
    c.stage = Connection::Stage::kDone;
    boost::system::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_both, ignored);
    c.socket.close(ignored);
  }

  void Finished(const ConnectionPtr& c) {
    Close(*c);
    live_.erase(c);
  }

  // The server ended a connection we had: count it and let it go.
  void EndedByServer(const ConnectionPtr& c, const boost::system::error_code& ec) {
    AttackReport& report = Report(c->attack);
    report.closed_by_server++;
    if (ec != asio::error::eof) Note(report, ec.message());
    if (c->attack == Attack::kWrongLogins && !c->answered) report.unanswered++;
    if (c->attack == Attack::kFlood) flood_[c->slot].next_try = Clock::now() + kFloodRetry;
    Finished(c);
  }

  // Each attack from an address of its own, --abuse-from and the next
  // ones in the order of Attack: a per-address limit that one attack meets
  // does not hide what another does.
  asio::ip::address FromFor(Attack attack) const {
    if (!from_.is_v4()) return from_;
    return asio::ip::address_v4(from_.to_v4().to_uint() + static_cast<uint32_t>(attack));
  }

  void Open(Attack attack, size_t slot = 0) {
    auto c = std::make_shared<Connection>(io_, attack);
    c->slot = slot;
    AttackReport& report = Report(attack);
    report.attempts++;
    const boost::system::error_code ec = OpenFrom(c->socket, server_, FromFor(attack));
    if (ec) {
      // Out of descriptors or ports, usually: the attacker's own limit.
      report.connect_failed++;
      Note(report, "socket: " + ec.message());
      c->stage = Connection::Stage::kDone;
      if (attack == Attack::kFlood) flood_[slot].next_try = Clock::now() + kFloodRetry;
      return;
    }
    connecting_[attack]++;
    live_.insert(c);
    if (attack == Attack::kFlood) flood_[slot].connection = c;
    c->socket.async_connect(server_, [this, c](const boost::system::error_code& ec) {
      if (stopping_ || c->stage != Connection::Stage::kConnecting) return;  // timed out meanwhile
      AttackReport& report = Report(c->attack);
      if (ec) {
        report.connect_failed++;
        Note(report, "connect: " + ec.message());
        if (c->attack == Attack::kFlood) flood_[c->slot].next_try = Clock::now() + kFloodRetry;
        Finished(c);
        return;
      }
      connecting_[c->attack]--;
      c->stage = Connection::Stage::kOpen;
      c->started = Clock::now();
      report.connected++;
      Connected(c);
    });
  }

  void Connected(const ConnectionPtr& c) {
    AttackReport& report = Report(c->attack);
    switch (c->attack) {
      case Attack::kIdle:
        idle_open_++;
        report.held_most = std::max(report.held_most, idle_open_);
        Read(c);
        break;
      case Attack::kGarbage: {
        std::uniform_int_distribution<uint32_t> length(1, options_.garbage_bytes);
        std::uniform_int_distribution<int> byte(0, 255);
        c->outgoing.resize(length(random_));
        for (uint8_t& b : c->outgoing) b = static_cast<uint8_t>(byte(random_));
        asio::async_write(c->socket, asio::buffer(c->outgoing), [this, c](const boost::system::error_code& ec, size_t n) {
          if (stopping_ || c->stage == Connection::Stage::kDone) return;
          AttackReport& report = Report(Attack::kGarbage);
          report.bytes_sent += n;
          if (ec) {
            EndedByServer(c, ec);
            return;
          }
          report.packets_sent++;
          Finished(c);
        });
        break;
      }
      case Attack::kWrongLogins: {
        testclient::LoginForm form;
        form.player_id = options_.wrong_login_id;
        form.password = options_.wrong_password;
        Write(c, testclient::BuildLogin(form));
        Read(c);
        break;
      }
      case Attack::kFlood: {
        if (c->slot < options_.flood_accounts.size()) {
          testclient::LoginForm form;
          form.player_id = options_.flood_accounts[c->slot].id;
          form.password = options_.flood_accounts[c->slot].password;
          c->logging_in = true;
          Write(c, testclient::BuildLogin(form));
        }
        flood_[c->slot].pace = Pacer{options_.flood_per_second, 0, Clock::now()};
        Read(c);
        break;
      }
    }
  }

  void Write(const ConnectionPtr& c, std::vector<uint8_t> bytes) {
    AttackReport& report = Report(c->attack);
    c->outgoing = std::move(bytes);
    c->writing = true;
    asio::async_write(c->socket, asio::buffer(c->outgoing), [this, c, &report](const boost::system::error_code& ec, size_t n) {
      c->writing = false;
      if (stopping_ || c->stage == Connection::Stage::kDone) return;
      report.bytes_sent += n;
      if (ec) EndedByServer(c, ec);
    });
  }

  void Read(const ConnectionPtr& c) {
    c->socket.async_read_some(asio::buffer(c->buffer), [this, c](const boost::system::error_code& ec, size_t n) {
      if (stopping_ || c->stage == Connection::Stage::kDone) return;
      if (ec) {
        EndedByServer(c, ec);
        return;
      }
      AttackReport& report = Report(c->attack);
      report.bytes_received += n;
      if (c->attack != Attack::kIdle) {
        bool sound = c->assembler.Feed(std::span<const uint8_t>(c->buffer.data(), n));
        while (auto packet = c->assembler.Next()) {
          report.packets_received++;
          Answer(c, *packet);
          if (c->stage == Connection::Stage::kDone) return;
        }
        if (!sound) {
          Note(report, "garbled answer: " + c->assembler.error());
          if (c->attack == Attack::kWrongLogins && !c->answered) report.unanswered++;
          Finished(c);
          return;
        }
      }
      Read(c);
    });
  }

  void Answer(const ConnectionPtr& c, const testclient::Packet& packet) {
    AttackReport& report = Report(c->attack);
    const bool confirm = packet.type == testclient::kLoginConfirmType;
    const bool refused = packet.type == testclient::kLoginRefusedType;
    if (c->attack == Attack::kWrongLogins && (confirm || refused) && !c->answered) {
      c->answered = true;
      if (confirm) {
        report.confirmed++;
        Note(report, "a wrong password was taken");
      } else {
        auto answer = testclient::DecodeLoginRefused(packet);
        (answer && answer->code == 1 ? report.refused_no_player : report.refused_wrong_password)++;
      }
      Finished(c);  // the next attempt comes on a new connection
    } else if (c->attack == Attack::kFlood && c->logging_in && (confirm || refused)) {
      c->logging_in = false;
      if (confirm) {
        report.flood_logins++;
      } else {
        Note(report, "a flooding connection's login was refused");
      }
    }
  }

  void Flood(FloodSlot& slot, Clock::time_point now) {
    const ConnectionPtr& c = slot.connection;
    uint64_t count = std::min(slot.pace.Take(now), kMaxFloodBatch);
    if (count == 0 || c->logging_in) return;
    AttackReport& report = Report(Attack::kFlood);
    const size_t size = options_.flood_packet == FloodPacket::kWalk ? 7 : kPingLength;
    if (c->writing) {
      // The server is not reading as fast: what a client would queue is
      // left out, and counted.
      report.held_back_bytes += count * size;
      return;
    }
    std::vector<uint8_t> batch;
    batch.reserve(count * size);
    for (uint64_t k = 0; k < count; ++k) {
      std::vector<uint8_t> packet;
      if (options_.flood_packet == FloodPacket::kWalk) {
        // East and west in turn: every request turns the character, none
        // moves it.
        slot.direction = slot.direction == 2 ? 6 : 2;
        packet = testclient::BuildWalk(slot.direction, c->sequence++);
      } else {
        packet = testclient::BuildRaw(kIgnoredType, kPingLength);
      }
      batch.insert(batch.end(), packet.begin(), packet.end());
    }
    report.packets_sent += count;
    Write(c, std::move(batch));
  }

  void Tick() {
    tick_.expires_after(kTick);
    tick_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopping_) return;
      Clock::time_point now = Clock::now();
      Sweep(now);
      if (Has(Attack::kIdle)) {
        uint64_t room = options_.idle_count - std::min<uint64_t>(options_.idle_count, idle_open_ + connecting_[Attack::kIdle]);
        uint64_t n = std::min({idle_pace_.Take(now), room, kMaxConnecting - std::min(kMaxConnecting, connecting_[Attack::kIdle])});
        for (uint64_t k = 0; k < n; ++k) Open(Attack::kIdle);
      }
      OpenPaced(Attack::kGarbage, garbage_pace_, now);
      OpenPaced(Attack::kWrongLogins, login_pace_, now);
      for (size_t slot = 0; slot < flood_.size(); ++slot) {
        FloodSlot& f = flood_[slot];
        if (f.connection && f.connection->stage == Connection::Stage::kOpen) {
          Flood(f, now);
        } else if ((!f.connection || f.connection->stage == Connection::Stage::kDone) && now >= f.next_try) {
          f.connection.reset();
          Open(Attack::kFlood, slot);
        }
      }
      Tick();
    });
  }

  void OpenPaced(Attack attack, Pacer& pace, Clock::time_point now) {
    if (!Has(attack)) return;
    uint64_t n = pace.Take(now);
    for (uint64_t k = 0; k < n; ++k) {
      if (connecting_[attack] >= kMaxConnecting) break;  // attempts over the cap are left out
      Open(attack);
    }
  }

  // Connects and login answers that take too long.
  void Sweep(Clock::time_point now) {
    if (now - last_sweep_ < std::chrono::milliseconds(100)) return;
    last_sweep_ = now;
    std::vector<ConnectionPtr> expired;
    for (const ConnectionPtr& c : live_) {
      if (now - c->started < options_.answer_timeout) continue;
      if (c->stage == Connection::Stage::kConnecting) {
        Report(c->attack).connect_timed_out++;
        expired.push_back(c);
      } else if (c->attack == Attack::kWrongLogins && !c->answered) {
        Report(c->attack).unanswered++;
        Note(Report(c->attack), "no login answer in time");
        expired.push_back(c);
      } else if (c->attack == Attack::kFlood && c->logging_in) {
        Note(Report(c->attack), "no login answer in time for a flooding connection");
        flood_[c->slot].next_try = now + kFloodRetry;
        expired.push_back(c);
      }
    }
    for (const ConnectionPtr& c : expired) Finished(c);
  }

  AbuseOptions options_;
  asio::io_context io_;
  asio::steady_timer tick_;
  tcp::endpoint server_;
  asio::ip::address from_;
  std::mt19937 random_;
  std::thread thread_;
  bool stopping_ = false;
  Clock::time_point started_{};
  Clock::time_point last_sweep_{};
  std::map<Attack, AttackReport> reports_;
  std::map<Attack, uint64_t> connecting_;
  uint64_t idle_open_ = 0;
  Pacer idle_pace_, garbage_pace_, login_pace_;
  std::vector<FloodSlot> flood_;
  std::unordered_set<ConnectionPtr> live_;
};

AbuseRun::AbuseRun(AbuseOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
AbuseRun::~AbuseRun() = default;
void AbuseRun::Start() { impl_->Start(); }
AbuseReport AbuseRun::Stop() { return impl_->Stop(); }

}  // namespace veyrune::bots
