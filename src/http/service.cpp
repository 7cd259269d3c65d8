#include "http/service.h"

#include <pthread.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "http/answers.h"
#include "script/script_host.h"
#include "server/config_section.h"
#include "server/log.h"

namespace veyrune::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// How long a connection that has its answer may go on sending before it is
// closed.
constexpr auto kLingerTime = std::chrono::seconds(2);

// What `config.ini` gives as the port: a decimal number up to 65535.
uint16_t ParsePort(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
    throw StartStepError(ConfigWarningPrefix("HTTP Service") + "Port=" + text + " is not a port number from 0 to 65535");
  }
  return static_cast<uint16_t>(value);
}

// The end of a page's run: its answer goes out with what it wrote, or,
// for a run that never got to its main block, the connection is closed.
void FinishPage(PageTable& pages, uint32_t slot, const PageRequest& request, bool ran) {
  auto released = pages.Release(slot, request);
  if (!released) return;  // answered already (out of time), or the service stopped
  if (!ran) {
    released->connection->Close();
    return;
  }
  std::string html;
  {
    std::lock_guard guard(released->lock);
    html.swap(released->html);
  }
  released->connection->Send(PageReply(released->version, html));
}

}  // namespace

// One client connection: reads one request, hands it to the service, sends
// one answer and closes. Everything but Send and Close runs on the loop's
// thread.
class Session final : public PageConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(HttpService& service, tcp::socket socket, std::chrono::seconds request_time_limit)
      : service_(service),
        stream_(std::move(socket)),
        buffer_(kMaxRequestHead + kMaxRequestBody + 1024),
        timer_(stream_.get_executor()),
        request_time_limit_(request_time_limit) {
    boost::system::error_code error;
    auto endpoint = stream_.socket().remote_endpoint(error);
    peer_ = error ? std::string("0.0.0.0") : endpoint.address().to_string();
    LimitParser(parser_);
  }

  const std::string& peer() const { return peer_; }

  void Start() {
    // Our own timer rather than the stream's, which would close the socket
    // before the client is told why.
    timer_.expires_after(request_time_limit_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error || self->closed_ || self->request_read_) return;
      self->request_timed_out_ = true;
      boost::system::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    bhttp::async_read(stream_, buffer_, parser_,
                      [self = shared_from_this()](beast::error_code error, size_t) { self->OnRead(error); });
  }

  void Send(std::string bytes) override {
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), bytes = std::move(bytes)]() mutable { self->SendNow(std::move(bytes)); });
  }

  void Close() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  void SendNow(std::string bytes) {
    if (closed_) return;
    timer_.cancel();
    out_ = std::move(bytes);
    stream_.expires_after(HttpService::kSendTimeLimit);
    asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->CloseNow();
      self->stream_.expires_never();
      self->Linger();
    });
  }

  // After the answer: no more to send, and what the client still sends
  // (the rest of a request refused early) is read and dropped for a moment
  // before the close, so that the close does not reset the connection and
  // take the answer with it.
  void Linger() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    timer_.expires_after(kLingerTime);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->CloseNow();
    });
    Drain();
  }

  void Drain() {
    stream_.socket().async_read_some(asio::buffer(discard_),
                                     [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                                       if (error || self->closed_) return self->CloseNow();
                                       self->Drain();
                                     });
  }

  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Calls `expire` when the page is not answered within `limit`.
  template <class Handler>
  void ArmPageTimer(std::chrono::seconds limit, Handler expire) {
    if (closed_) return;
    timer_.expires_after(limit);
    timer_.async_wait([expire = std::move(expire)](const boost::system::error_code& error) {
      if (!error) expire();
    });
  }

 private:
  void OnRead(beast::error_code error) {
    if (closed_) return;
    request_read_ = true;
    timer_.cancel();
    if (request_timed_out_) error = beast::error::timeout;
    if (error) {
      auto unread = buffer_.data();
      service_.Handle(shared_from_this(),
                      ExamineReadError(error, parser_, std::string_view(static_cast<const char*>(unread.data()), unread.size())));
      return;
    }
    service_.Handle(shared_from_this(), Examine(parser_.get()));
  }

  HttpService& service_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  RequestParser parser_;
  asio::steady_timer timer_;  // the time limit of the request, then of the page
  const std::chrono::seconds request_time_limit_;
  std::string peer_;
  std::string out_;
  std::array<char, 4096> discard_;
  bool closed_ = false;
  bool request_read_ = false;
  bool request_timed_out_ = false;
};

HttpService::HttpService() : acceptor_(io_), accept_retry_(io_) {}

HttpService::~HttpService() { Stop(); }

bool HttpService::running() const {
  std::lock_guard guard(lock_);
  return running_;
}

uint16_t HttpService::port() const {
  std::lock_guard guard(lock_);
  return port_;
}

void HttpService::Start(const HttpSettings& settings, script::ScriptHost& scripts) {
  Stop();
  const uint16_t port = ParsePort(settings.port);
  try {
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    throw StartStepError("Cannot open the HTTP port " + std::to_string(port) + ": " + e.code().message());
  }
  {
    std::lock_guard guard(lock_);
    settings_ = settings;
    scripts_ = &scripts;
    running_ = true;
    port_ = acceptor_.local_endpoint().port();
  }
  pages_->Open();
  io_.restart();
  work_.emplace(io_.get_executor());
  Accept();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "http");
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler that failed has lost only its own connection.
      }
    }
  });
}

void HttpService::Stop() {
  {
    std::lock_guard guard(lock_);
    if (!running_) return;
    running_ = false;
    port_ = 0;
  }
  // From here on no run reaches a page and no page is answered.
  auto requests = pages_->Close();
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) session->CloseNow();
    }
    sessions_.clear();
    io_.stop();
  });
  thread_.join();
  work_.reset();
  // The operations aborted by the closes end here, on this thread.
  io_.restart();
  io_.poll();
}

void HttpService::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (!acceptor_.is_open()) return;
    if (error) {
      // Out of descriptors, for instance: try again shortly rather than spin.
      accept_retry_.expires_after(std::chrono::milliseconds(100));
      accept_retry_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) Accept();
      });
      return;
    }
    sessions_.remove_if([](const std::weak_ptr<Session>& weak) { return weak.expired(); });
    auto session = std::make_shared<Session>(*this, std::move(socket), settings_.request_time_limit);
    sessions_.push_back(session);
    session->Start();
    Accept();
  });
}

void HttpService::Handle(const std::shared_ptr<Session>& session, RequestVerdict verdict) {
  switch (verdict.kind) {
    case RequestVerdict::Kind::kClose: session->CloseNow(); return;
    case RequestVerdict::Kind::kAnswer: session->SendNow(PlainAnswer(verdict.version, verdict.status)); return;
    case RequestVerdict::Kind::kPage: BeginPage(session, std::move(verdict)); return;
  }
}

void HttpService::BeginPage(const std::shared_ptr<Session>& session, RequestVerdict verdict) {
  script::ScriptHost* scripts;
  HttpSettings settings;
  {
    std::lock_guard guard(lock_);
    scripts = scripts_;
    settings = settings_;
  }
  if (scripts == nullptr || !scripts->HasScript(script::ScriptKind::kHttp, verdict.name)) {
    if (settings.log) {
      // Without the console's usual pause: this thread serves every
      // connection, and a run of requests for missing pages must not
      // hold up the pages that exist.
      LogLine(0, "The script \"" + verdict.name + "\" (HTTP) does not exist (IP: " + session->peer() + ")!");
    }
    session->SendNow(PlainAnswer(verdict.version, 404));
    return;
  }
  auto request = std::make_shared<PageRequest>(verdict.name, verdict.version, std::move(verdict.query),
                                               session->peer(), session);
  const std::optional<uint32_t> slot = pages_->Take(request, settings.pages_in_progress);
  if (!slot) {
    session->SendNow(PlainAnswer(verdict.version, 503));
    return;
  }
  script::RunHooks hooks;
  hooks.on_end = [pages = pages_, slot = *slot, request](bool ran) { FinishPage(*pages, slot, *request, ran); };
  auto run = scripts->StartScript(script::ScriptKind::kHttp, verdict.name, {std::to_string(*slot)}, std::move(hooks));
  pages_->SetRun(*slot, *request, std::move(run));

  session->ArmPageTimer(settings.page_time_limit, [pages = pages_, slot = *slot, weak = std::weak_ptr(request),
                                                   limit = settings.page_time_limit] {
    auto request = weak.lock();
    if (!request) return;
    auto expired = pages->Expire(slot, *request);
    if (!expired) return;
    std::string html;
    {
      std::lock_guard guard(expired->lock);
      html.swap(expired->html);
    }
    LogLine(0, "The script \"" + expired->name + "\" (HTTP) has not ended in time (" +
                           std::to_string(limit.count()) + " s): its page is sent as written so far and the run is stopped.");
    expired->connection->Send(PageReply(expired->version, html));
  });
}

HttpService& TheHttpService() {
  static HttpService* const service = new HttpService();
  return *service;
}

}  // namespace veyrune::http
