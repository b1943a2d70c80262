#include "danmaku/douyin/client.hpp"

#include <condition_variable>
#include <thread>

#include "danmaku/douyin/frames.hpp"
#include "danmaku/douyin/push_url.hpp"
#include "danmaku/douyin/room_api.hpp"
#include "danmaku/douyin/web_params.hpp"
#include "live/parser.hpp"

namespace skyvane::danmaku::douyin {

namespace {

bool hasControlChars(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool isRoomID(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) return false;
  }
  return !s.empty();
}

net::ClientOptions httpOptions(const ClientOptions& opts) {
  net::ClientOptions o;
  o.timeout = opts.http_timeout;
  o.cookie_jar = true;  // keeps the anonymous ttwid between calls
  o.user_agent = std::string(live::kBrowserUserAgent);
  o.max_body_bytes = 8 << 20;
  return o;
}

}  // namespace

Result<std::unique_ptr<Client>> Client::New(std::string room, std::string cookie, std::string tikhub_key,
                                            ClientOptions opts) {
  if (room.empty()) return Fail(Error::New("直播间 ID 不能为空"));
  if (!isRoomID(room)) return Fail(Errorf("直播间 ID 非法: {}", room));
  if (hasControlChars(cookie)) return Fail(Error::New("cookie 含有非法字符"));
  if (hasControlChars(tikhub_key)) return Fail(Error::New("TikHub API Key 含有非法字符"));
  return std::unique_ptr<Client>(new Client(std::move(room), std::move(cookie), std::move(tikhub_key), std::move(opts)));
}

Client::Client(std::string room, std::string cookie, std::string tikhub_key, ClientOptions opts)
    : room_(std::move(room)), cookie_(std::move(cookie)), opts_(std::move(opts)), http_(httpOptions(opts_)) {
  signer_ = NewSigner(tikhub_key, opts_, &http_);
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
}

Client::~Client() { Close(); }

RoomInfo Client::Room() const {
  std::lock_guard lock(mu_);
  return info_;
}

StatusAnswer Client::CheckLiveStatus(const Context& ctx) {
  auto ans = FetchLiveStatus(ctx, http_, opts_, room_, cookie_);
  const auto& st = ans.Status;
  std::lock_guard lock(mu_);
  if (!st.RoomID.empty()) info_.ID = st.RoomID;
  if (!st.AnchorName.empty()) info_.Name = st.AnchorName;
  if (!st.Title.empty()) info_.Title = st.Title;
  if (!st.Avatar.empty()) info_.Avatar = st.Avatar;
  return ans;
}

std::uint64_t Client::SubscribeMessage(MessageHandler handler) {
  std::lock_guard lock(mu_);
  auto id = next_id_++;
  handlers_.emplace(id, std::move(handler));
  return id;
}

void Client::Unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mu_);
  handlers_.erase(id);
}

Result<void> Client::Start() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
  }
  // The push server wants Douyin's numeric room id, which only the status check knows.
  if (Room().ID.empty()) {
    auto ans = CheckLiveStatus(ctx_);
    if (ans.Err && !IsSoftStatusError(*ans.Err)) return Fail(Error::WrapPrefix("查询直播间失败: ", *ans.Err));
    if (Room().ID.empty()) return Fail(Errorf("未获取到直播间 room_id（{}）", ans.Status.Code));
  }
  std::string ua(live::kBrowserUserAgent);
  SignInput sign{.room_id = Room().ID, .user_unique_id = NewUserUniqueID(), .user_agent = ua};
  auto signature = signer_->Sign(ctx_, sign);
  if (!signature) return Fail(Error::WrapPrefix("推送连接签名失败: ", signature.error()));
  auto url = BuildPushURL(opts_.push_url, sign.room_id, sign.user_unique_id, ua, *signature);
  WsConn::HeaderList headers = {
      {"User-Agent", ua}, {"Origin", std::string(web::kOrigin)}, {"Referer", std::string(web::kReferer)}};
  // Only the anonymous ttwid: chat is reported to break under login cookies.
  if (auto c = TtwidCookie(http_, opts_, cookie_); !c.empty()) headers.emplace_back("Cookie", c);
  auto conn = WsConn::Dial(ctx_, url, headers, opts_.dial_timeout);
  if (!conn) {
    if (ctx_.Done()) return {};
    return Fail(Error::WrapPrefix("连接抖音推送服务失败: ", conn.error()));
  }
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    conn_ = conn->get();
  }
  std::jthread heartbeat([this, c = conn->get()](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    do {
      if (!c->WriteBinary(HeartbeatFrame())) return;
    } while (!cv.wait_for(lock, st, opts_.heartbeat_interval, [] { return false; }) && !st.stop_requested());
  });
  auto res = readLoop(**conn);
  {
    std::lock_guard lock(mu_);
    conn_ = nullptr;
  }
  (*conn)->Close();
  heartbeat.request_stop();
  heartbeat.join();
  if (ctx_.Done()) return {};
  return res;
}

Result<void> Client::readLoop(WsConn& conn) {
  for (;;) {
    auto data = conn.Read();
    if (!data) {
      if (Is(data.error(), ErrConnClosed) && data.error() == ErrConnClosed) {
        return Fail(Error::New("抖音推送连接已被服务端关闭"));
      }
      return Fail(data.error());
    }
    auto decoded = DecodeFrame(*data);
    if (!decoded || !decoded->has_response) continue;  // a frame we cannot read is skipped
    const auto& resp = decoded->response;
    if (resp.need_ack()) {
      auto ack = conn.WriteBinary(AckFrame(decoded->frame.log_id(), resp.internal_ext()));
      if (!ack) return Fail(ack.error());
    }
    for (const auto& m : resp.messages_list()) dispatch(WebcastMessage{m.method(), m.payload()});
  }
}

void Client::dispatch(const WebcastMessage& msg) {
  std::vector<MessageHandler> targets;
  ReceivedMessage rec;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, h] : handlers_) targets.push_back(h);
    rec.Room = info_;
  }
  rec.Message = msg;
  rec.ReceivedAt = std::chrono::system_clock::now();
  for (const auto& h : targets) h(rec);
}

void Client::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cancel_();
  if (conn_) conn_->Close();
}

void Client::Dispose() {
  Close();
  std::lock_guard lock(mu_);
  handlers_.clear();
}

}  // namespace skyvane::danmaku::douyin
