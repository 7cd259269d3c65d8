// Script pages per second: a trivial HTTP script page fetched by 1, 8 and 64
// clients at once (one request per connection, as the service answers),
// beside a bare server on the same HTTP library that reads each request
// the same way and answers the same bytes without running a script. Both
// serve from one thread; the clients run on one thread of their own. The
// two are measured in turn, several rounds each, and the medians compared.
//
// Usage: veyrune-bench-http [--seconds S] [--rounds N] [--clients 1,8,64]

#include <pthread.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/answers.h"
#include "http/request.h"
#include "http/service.h"
#include "script/script_host.h"
#include "server/log.h"
#include "server/state.h"
#include "support/process_clock.h"
#include "world/world.h"

namespace {

using namespace veyrune;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using bench::Clock;
using bench::Seconds;

// Pasted into the script source between single quotes and also given to PageReply by the bare
// server and by the client's check, so all three agree on the bytes. An apostrophe in it would end
// the Pascal literal early.
constexpr const char* kPage = "Hello";

// A temporary home folder holding the one script page. The process id in its name keeps two
// benchmarks running at once apart, and the destructor also removes it when main returns early on
// a compile error.
struct BenchShard {
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("veyrune-bench-http-" + std::to_string(getpid()));
  BenchShard() {
    std::filesystem::create_directories(home / "scripts" / "http");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before CompileScripts reads it.
    std::ofstream(home / "scripts" / "http" / "hello.pas")
        << "uses Basic, HTTP, Vrel;\nbegin\n  WriteHTML(StrToCard(PARAMETER1), '" << kPage << "');\nend.\n";
  }
  ~BenchShard() { std::filesystem::remove_all(home); }
};

// The reference: reads a request exactly as the service does, answers the
// page's bytes, closes.
class BareServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back. The first accept is queued
  // before the thread starts, because run() returns at once when it has no work.
  BareServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BareServer() {
    // Posted so that the acceptor is closed on the thread that uses it. The join that follows must
    // finish before the members are destroyed, as the handlers capture this.
    asio::post(io_, [this] { acceptor_.close(); io_.stop(); });
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Owned only by its pending handlers: each captures a shared_ptr, so the connection is freed
  // once the last one has run.
  struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) { http::LimitParser(parser); }
    void Start() {
      beast::http::async_read(stream, buffer, parser, [self = shared_from_this()](beast::error_code error, size_t) {
        if (error) return;
        // Kept in a member because asio::buffer only points at the bytes, which must live until
        // the write completes.
        self->reply = http::PageReply("HTTP/1.1", kPage);
        asio::async_write(self->stream, asio::buffer(self->reply), [self](beast::error_code, size_t) {
          boost::system::error_code ignored;
          self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          self->stream.close();
        });
      });
    }
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::RequestParser parser;
    std::string reply;
  };
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      std::make_shared<Connection>(std::move(socket))->Start();
      Accept();
    });
  }
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One client: connect, send the request, read to the close, again, until
// the deadline; counts the answers that are exactly the page.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // Shared by all clients of a run without a lock, since every handler runs on the thread inside
  // io.run().
  struct Totals {
    long pages = 0;
    long wrong = 0;
  };
  Client(asio::io_context& io, tcp::endpoint server, Clock::time_point deadline, Totals& totals)
      : io_(io), socket_(io), server_(server), deadline_(deadline), totals_(totals) {}

  void Next() {
    // The deadline is checked only between requests, so one already in flight is finished and
    // counted. Returning here queues no handler, which drops the last reference to the client.
    if (Clock::now() >= deadline_) return;
    socket_ = tcp::socket(io_);
    answer_.clear();
    socket_.async_connect(server_, [self = shared_from_this()](boost::system::error_code error) {
      // A failed connect or write is retried at once and counted neither as a page nor as wrong.
      if (error) return self->Next();
      asio::async_write(self->socket_, asio::buffer(Request()), [self](boost::system::error_code error, size_t) {
        if (error) return self->Next();
        self->Read();
      });
    });
  }

 private:
  static const std::string& Request() {
    static const std::string request = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
    return request;
  }
  void Read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](boost::system::error_code error, size_t n) {
      // Append before looking at the error, as n is valid either way. Any error ends the answer,
      // not just end of stream, so a reply cut short fails the comparison and counts as wrong.
      self->answer_.append(self->chunk_, n);
      if (!error) return self->Read();
      static const std::string expected = http::PageReply("HTTP/1.1", kPage);
      ++(self->answer_ == expected ? self->totals_.pages : self->totals_.wrong);
      self->Next();
    });
  }

  asio::io_context& io_;
  tcp::socket socket_;
  const tcp::endpoint server_;
  const Clock::time_point deadline_;
  Totals& totals_;
  std::string answer_;
  char chunk_[4096];
};

// `clients` clients at once for `seconds`: pages per second.
double PagesPerSecond(uint16_t port, int clients, double seconds) {
  asio::io_context io;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Client::Totals totals;
  for (int i = 0; i < clients; ++i) {
    std::make_shared<Client>(io, tcp::endpoint(asio::ip::address_v4::loopback(), port), deadline, totals)->Next();
  }
  // Returns once every client has passed the deadline. The rate uses the time really elapsed,
  // which includes those last requests, rather than the seconds asked for.
  io.run();
  const double elapsed = Seconds(Clock::now() - start);
  if (totals.wrong != 0) std::fprintf(stderr, "  (%ld answers were not the page)\n", totals.wrong);
  return static_cast<double>(totals.pages) / elapsed;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with an
// even count the upper middle is taken, so 10, 20, 30, 40 gives index 2, which is 30.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  int rounds = 3;
  std::vector<int> client_counts = {1, 8, 64};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // At least one round, so that Median has a value; text that is no number reads as 0 and
      // becomes 1.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      client_counts.clear();
      // strtok skips empty pieces, so "1,,8" gives 1 and 8.
      for (char* part = std::strtok(argv[++i], ","); part != nullptr; part = std::strtok(nullptr, ","))
        client_counts.push_back(std::max(1, std::atoi(part)));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--rounds N] [--clients 1,8,64]\n", argv[0]);
      return 2;
    }
  }

  BenchShard shard;
  ServerStates& states = TheServerStates();
  states.active.Set(true);
  World& world = TheWorld();
  world.Create();
  script::ScriptHost& host = script::TheScriptHost();
  http::HttpService& service = http::TheHttpService();
  http::BindPageFunctions(host, service);
  if (!host.CompileScripts(shard.home)) {
    std::fprintf(stderr, "the benchmark's page did not compile\n");
    return 1;
  }
  HttpSettings settings;
  settings.use = true;
  settings.port = "0";
  settings.pages_in_progress = 1000;
  service.Start(settings, host);
  BareServer bare;

  std::printf("pages per second, %d rounds of %.1f s each, medians\n", rounds, seconds);
  std::printf("  clients   script pages   bare server   ratio\n");
  for (int clients : client_counts) {
    std::vector<double> ours, reference;
    // With the defaults this takes about 36 s: 3 client counts, 3 rounds, 2 servers, 2 s each.
    for (int round = 0; round < rounds; ++round) {
      ours.push_back(PagesPerSecond(service.port(), clients, seconds));
      reference.push_back(PagesPerSecond(bare.port(), clients, seconds));
    }
    const double a = Median(ours), b = Median(reference);
    std::printf("  %7d   %12.0f   %11.0f   %5.2f\n", clients, a, b, b > 0 ? a / b : 0.0);
  }
  // The service stops before the runs are ended and the world is erased, so no request arrives
  // while they are torn down.
  service.Stop();
  states.active.Set(false);
  host.StopRunsAndErase([&world] { world.Erase(); });
  TheLog().Clear();
  return 0;
}
