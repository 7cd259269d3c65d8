#pragma once

// The HTTP service: a listening socket and its connections on one Asio
// event loop of its own thread. A request for "/name" runs the HTTP script
// "name" and answers with the page it wrote; every other request gets a
// plain answer and runs nothing, and no file is ever served.
//
// Limits: the request line and headers (8 KiB) and a body (8 KiB); the time
// a client has to send its request; the pages in progress at once; the
// time a page's run may take (then its page goes out as written so far and
// the run is stopped); the time an answer may take to be sent.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/page_table.h"
#include "http/request.h"
#include "server/steps.h"

namespace veyrune::script {
class ScriptHost;
}

namespace veyrune::http {

class Session;

class HttpService {
 public:
  HttpService();
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Opens the page table and starts listening; throws StartStepError (with
  // the service stopped) when the port is no number from 0 to 65535 or
  // cannot be opened, saying which and why. Port 0 takes a free port.
  void Start(const HttpSettings& settings, script::ScriptHost& scripts);
  // Stops listening, closes every connection (those waiting for a page
  // too) and empties the page table; the HTTP functions do nothing from now
  // on. Runs still going end on their own and send nothing.
  void Stop();
  bool running() const;
  // The port listened on (0 while stopped).
  uint16_t port() const;

  PageTable& pages() { return *pages_; }

  // How long an answer may take to be sent before its connection is closed.
  static constexpr std::chrono::seconds kSendTimeLimit{60};

 private:
  friend class Session;
  void Accept();
  // The request handler: on the loop's thread.
  void Handle(const std::shared_ptr<Session>& session, RequestVerdict verdict);
  void BeginPage(const std::shared_ptr<Session>& session, RequestVerdict verdict);

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  std::thread thread_;
  const std::shared_ptr<PageTable> pages_ = std::make_shared<PageTable>();
  // Connections, for the stop; touched on the loop's thread only.
  std::list<std::weak_ptr<Session>> sessions_;

  mutable std::mutex lock_;  // the fields below, written by Start and Stop
  bool running_ = false;
  uint16_t port_ = 0;
  HttpSettings settings_;
  script::ScriptHost* scripts_ = nullptr;
};

// The process's HTTP service (never destroyed: runs may end after main).
HttpService& TheHttpService();

// Binds WriteHTML, QueryParameter and QueryIP for the runs of HTTP scripts.
void BindPageFunctions(script::ScriptHost& host, HttpService& service);

}  // namespace veyrune::http
