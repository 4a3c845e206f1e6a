/*
 * Opens loopback sockets for tests, singly or as a flood kept up by a forked child. The parent
 * builds the address and poll arrays, forks, and keeps the read end of a pipe. The child fills its
 * slots, writes one byte to the pipe and then loops, reopening slots that have closed. Waiting for
 * the flood means waiting for that byte; destroying it kills and reaps the child.
 */
#include "kardelo_test/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace kardelo_test {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The zeroed port made the kernel choose one; getsockname overwrites `a` with that choice.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connect_from(const std::string& source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding first fixes the source address; its port stays 0, so the kernel picks one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// A connection from `from` to `to`, or -1. Only calls that are safe in a child forked from a
// process with threads.
int open_flood_connection(const sockaddr_in& from, const sockaddr_in& to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Leaves the choice of source port to connect, so that bind does not reserve one for the address
  // alone.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The child's loop; never returns.
[[noreturn]] void run_flood(const std::vector<sockaddr_in>& from, const sockaddr_in& to, std::vector<pollfd>& polls,
                            int ready_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Slot i always uses from[i]. A connection that fails leaves fd -1, which poll ignores and the
  // loop below tries again.
  for (std::size_t i = 0; i < from.size(); ++i) polls[i] = {open_flood_connection(from[i], to), POLLIN, 0};
  const char one = 1;
  (void)!::write(ready_fd, &one, 1);
  ::close(ready_fd);
  char sink[512];
  // The 100 ms timeout brings failed slots another attempt even when no open connection has an
  // event.
  while (true) {
    ::poll(polls.data(), polls.size(), 100);
    for (std::size_t i = 0; i < polls.size(); ++i) {
      pollfd& p = polls[i];
      if (p.fd >= 0) {
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        // Data from the server is thrown away and the connection kept; an end of stream or an
        // error leads to a new one.
        if (::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
        ::close(p.fd);
      }
      p.fd = open_flood_connection(from[i], to);
      p.revents = 0;
    }
  }
}

}  // namespace

ConnectionFlood::ConnectionFlood(const std::vector<std::string>& sources, int per_source, std::uint16_t port) {
  // Everything the child needs is made before the fork: it may not allocate.
  std::vector<sockaddr_in> from;
  for (const std::string& source : sources) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Leaves pid_ at -1, so wait_until_open answers false and the destructor has nothing to kill.
    if (::inet_pton(AF_INET, source.c_str(), &a.sin_addr) != 1) return;
    // One entry per connection: 2 sources with per_source 3 give 6 slots.
    for (int i = 0; i < per_source; ++i) from.push_back(a);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> polls(from.size());
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    run_flood(from, to, polls, ready[1]);
  }
  ::close(ready[1]);
  ready_fd_ = ready[0];
}

ConnectionFlood::~ConnectionFlood() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (ready_fd_ >= 0) ::close(ready_fd_);
}

bool ConnectionFlood::wait_until_open(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || ready_fd_ < 0) return false;
  pollfd p{ready_fd_, POLLIN, 0};
  // A child that dies early closes the pipe, which also wakes poll; read then gives 0 and the
  // answer is false. The byte can be read once, so a call after a successful one answers false.
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char one = 0;
  return ::read(ready_fd_, &one, 1) == 1;
}

}  // namespace kardelo_test
