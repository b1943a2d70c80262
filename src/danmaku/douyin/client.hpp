// Our Douyin live chat client. For one room (the id in the room's web address) and a cookie
// it checks the live status through the web API, then opens the signed push WebSocket, keeps
// it alive with heartbeats, acknowledges the frames that ask for it, and hands each Webcast
// message to the subscribed handlers.
//
// Verified offline only, against local fakes: the frame handling, gzip, heartbeats, acks,
// dispatch and the shape of the signature. The real endpoints' request shapes follow public
// descriptions and could not be checked from here; see signer.hpp and a_bogus.hpp.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "danmaku/douyin/live_client.hpp"
#include "danmaku/douyin/options.hpp"
#include "danmaku/douyin/signer.hpp"
#include "danmaku/douyin/ws_conn.hpp"
#include "net/http_client.hpp"

namespace skyvane::danmaku::douyin {

class Client final : public LiveClient {
 public:
  // Rejects an empty room, a room id other than letters, digits and underscores, and a
  // cookie or key holding control characters (they would break the request headers).
  static Result<std::unique_ptr<Client>> New(std::string room, std::string cookie, std::string tikhub_key = {},
                                             ClientOptions opts = {});
  ~Client() override;

  StatusAnswer CheckLiveStatus(const Context& ctx) override;
  std::uint64_t SubscribeMessage(MessageHandler handler) override;
  void Unsubscribe(std::uint64_t id) override;
  Result<void> Start() override;
  void Close() override;
  void Dispose() override;

  RoomInfo Room() const;

 private:
  Client(std::string room, std::string cookie, std::string tikhub_key, ClientOptions opts);
  // One push connection: read, acknowledge, dispatch, until it ends.
  Result<void> readLoop(WsConn& conn);
  void dispatch(const WebcastMessage& msg);

  const std::string room_;
  const std::string cookie_;
  const ClientOptions opts_;
  net::HttpClient http_;
  std::unique_ptr<Signer> signer_;
  Context ctx_;  // ends on Close; bounds every outgoing call
  CancelFunc cancel_;

  mutable std::mutex mu_;
  RoomInfo info_;
  std::map<std::uint64_t, MessageHandler> handlers_;
  std::uint64_t next_id_ = 1;
  WsConn* conn_ = nullptr;  // the live connection while Start runs
  bool closed_ = false;
};

}  // namespace skyvane::danmaku::douyin
