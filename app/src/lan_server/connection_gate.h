// The connection gate of the LAN server: where connections wait for a request head without
// holding a worker, and the workers that serve the requests whose head is complete.
//
// A gate thread watches every connection that waits for a request (new and kept-alive ones) with
// epoll and reads its head as it trickles in. Only a connection whose head is complete takes a
// worker, so idle and slow clients hold none. A head must be whole `head_deadline` after its first
// byte; a connection that sends nothing is closed after `idle_timeout`. A head that ends its lines
// with a bare line feed is refused with 400 at once, as the HTTP parser would wait for the CR LF
// it never gets.
//
// Places: one peer address holds at most `connections_per_peer` connections (more are closed
// at once) and the server at most `max_connections`. When every place is taken, a new connection
// takes the place of one that is not sending a request: first one that is only lingering, then
// an idle connection whose client never passed the access check, then a slow head, then an idle
// trusted one; among them the oldest of the peer holding the most connections.
//
// Bodies: a request that announces a body (any Content-Length other than 0, or a
// Transfer-Encoding) is served only while fewer than `max_bodies` bodies are read at once and its
// peer reads fewer than `bodies_per_peer`; it waits in the queue meanwhile, holding no worker.
// There are more workers than body places, so requests without a body are answered while slow
// uploads fill every body place. While a body waits because every body place is taken, the
// places are contested (contested()), and the request stream closes a body that has come slower
// than its minimum rate so far, so the waiting one gets its place at once.
//
// The gate knows nothing of HTTP beyond the end of a head and whether it announces a body: it
// hands each request to the `Serve` function, which answers it and hands the connection back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lan_server/connection.h"

namespace zelvor_app::lan {

// The server's own limits are the defaults; tests take smaller ones.
struct GateLimits {
  // Requests served at once, and bodies read at once (always fewer than the workers). Each upload
  // holds at most LAN_BODY_LIMIT bytes of photos, so the body places bound the memory of a burst
  // of phones.
  unsigned workers = 12;
  std::size_t max_bodies = 8;
  std::size_t bodies_per_peer = 2;
  // Every connection is a descriptor; httplib answers 500 to a connection whose descriptor is
  // not below FD_SETSIZE (1024).
  std::size_t max_connections = 512;
  std::size_t connections_per_peer = 64;
  // A connection waiting for its first or next request is closed after this long without a byte;
  // a head must be complete this long after its first byte, and at most this large.
  std::chrono::milliseconds idle_timeout{5000};
  std::chrono::milliseconds head_deadline{5000};
  std::size_t max_head_bytes = 64 * 1024;
  // After an answer that left its body unread: how long, and how much, the rest is read and dropped.
  std::chrono::milliseconds linger_time{2000};
  std::size_t linger_bytes = 8 * 1024 * 1024;
};

// How a worker hands a connection back after one request.
enum class AfterRequest {
  KeepAlive,  // read to its end: wait for the next request (it may already be in)
  Close,      // close now
  Linger,     // its body was left unread: shut the sending side, drop what arrives, then close
};

class ConnectionGate {
 public:
  // Serves the one request whose head is at the front of the connection's buffer, on a worker,
  // and hands the connection back with finish().
  using Serve = std::function<void(ConnectionGate&, std::unique_ptr<Connection>)>;

  ConnectionGate(GateLimits limits, Serve serve);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // A new connection (the gate owns `fd` from here): closed at once past the per-peer bound or
  // when no place can be freed, otherwise watched for its first request. Never blocks.
  void admit(int fd);

  // A worker is done with the request of `c`.
  void finish(std::unique_ptr<Connection> c, AfterRequest after);

  // Stops: idle connections are closed, requests whose head is in are served, and the workers
  // end once those are done. Called again, does nothing.
  void shutdown();

  const GateLimits& limits() const { return limits_; }

  // A body waits because every body place is taken. Read by the request streams of the workers.
  const std::atomic<bool>& contested() const { return contested_; }

 private:
  using Watched = std::unordered_map<int, std::unique_ptr<Connection>>;

  void wake_gate();
  void watch(std::unique_ptr<Connection> c);
  void close_now(Connection& c);
  void unwatch_and_close(Watched::iterator it);
  bool free_a_place();
  void take_next_request(std::unique_ptr<Connection> c);
  void refuse_malformed_head(std::unique_ptr<Connection> c);
  void linger(std::unique_ptr<Connection> c);
  void gate_loop();
  void on_readable(Watched::iterator it);
  void queue_request(std::unique_ptr<Connection> c, bool announces_body);
  std::unique_ptr<Connection> unwatch(Watched::iterator it);
  std::deque<std::unique_ptr<Connection>>::iterator next_servable();
  void work();
  void update_contested();

  const GateLimits limits_;
  const Serve serve_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::deque<std::unique_ptr<Connection>> ready_;
  Watched watched_;
  std::map<std::string, std::size_t> per_peer_;
  std::map<std::string, std::size_t> bodies_per_peer_;
  std::size_t connections_ = 0;
  std::size_t bodies_ = 0;
  std::atomic<bool> contested_{false};
  bool stopping_ = false;
  bool workers_stop_ = false;
  std::thread gate_;
  std::vector<std::thread> workers_;
};

}  // namespace zelvor_app::lan
