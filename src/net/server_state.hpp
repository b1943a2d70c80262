// What the HTTP server's listener and its connections share (private to src/net).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/context.hpp"
#include "net/conn_watcher.hpp"
#include "net/http_server.hpp"
#include "net/worker_pool.hpp"

namespace skyvane::net {

struct ServerState {
  ServerState(HttpServer::Handler h, ServerLimits l) : handler(std::move(h)), limits(l) {
    std::tie(ctx, cancel) = WithCancel(Context::Background());
  }

  // Accepts the next connection (I/O thread).
  void Accept();
  bool Closed() {
    std::lock_guard lk(mu);
    return closed;
  }
  // The connection's descriptor is about to close: Close must not shut it down any more
  // (the number may soon belong to another connection).
  void Forget(int fd) {
    std::lock_guard lk(mu);
    conns.erase(fd);
  }
  // The last step of a connection's life: once Close sees none left it may destroy the server.
  void Release(const std::string& ip);

  const HttpServer::Handler handler;
  const ServerLimits limits;
  Context ctx;  // ends when the server closes; every request's context derives from it
  CancelFunc cancel;

  // Declared before the I/O context so that they outlive whatever it still holds.
  std::mutex mu;
  std::condition_variable idle_cv;
  std::unordered_set<int> conns;                         // descriptors of open connections
  std::unordered_map<std::string, std::size_t> per_ip;  // open connections per client address
  std::size_t active = 0;
  bool closed = false;
  bool serving = false;

  boost::asio::io_context io;  // run by Serve: accepts, waits for heads, time-outs, lingering
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::steady_timer accept_retry{io};
  // Where lingering connections drop what their clients still send (only the I/O thread reads into it).
  char discard[16 * 1024];
  ConnWatcher watcher;
  WorkerPool workers;

 private:
  // Counts the new connection in, or closes it when over a cap.
  void Admit(boost::asio::ip::tcp::socket sock);
};

}  // namespace skyvane::net
