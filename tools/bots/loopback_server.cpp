/*
 * Accepts TCP connections on the loopback address and gives each one a thread that runs the
 * caller's function on the socket. The port already listens when the constructor returns, so a
 * client may connect at once. Stop takes this down in a fixed order: the acceptor, then the
 * connection threads, then the descriptors. Serving functions can build on the blocking read and
 * write helpers, as the echo does with WriteAll.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace veyrune::bots {

LoopbackServer::LoopbackServer(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("loopback server: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The text is taken before close, which may overwrite errno.
    std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1: " + reason);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the port was shut by Stop
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // A connection accepted just as Stop begins is closed here and gets no thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    // The connection ends when its serving function returns, but the
    // descriptor is closed only by Stop, after this thread has ended, so that
    // it cannot be reused while Stop still shuts it down.
    threads_.emplace_back([this, fd] {
      serve_(fd);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

void LoopbackServer::Stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the acceptor
  // Once the acceptor has ended, nothing can be added to the two lists any more.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mutex_);
  // This wakes threads blocked in recv; without it the joins could wait as long as the peers stay
  // connected.
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  for (std::thread& t : threads_) t.join();
  for (int fd : connections_) ::close(fd);
  connections_.clear();
  threads_.clear();
}

bool ReadExactly(int fd, std::span<uint8_t> bytes) {
  size_t got = 0;
  while (got < bytes.size()) {
    // TCP keeps no message borders: 10 bytes may arrive as 4 and then 6, hence the loop.
    ssize_t n = ::recv(fd, bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, sending to a closed connection raises SIGPIPE, which by default ends
    // the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void EchoConnection(int fd) {
  uint8_t buffer[16 * 1024];
  while (true) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(fd, std::span<const uint8_t>(buffer, static_cast<size_t>(got)))) return;
  }
}

}  // namespace veyrune::bots
