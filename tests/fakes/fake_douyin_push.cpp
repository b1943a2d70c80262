#include "fakes/fake_douyin_push.hpp"

#include <cctype>
#include <deque>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "danmaku/douyin/gzip.hpp"

namespace skyvane::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace pb = danmaku::douyin::pb;

struct FakeDouyinPush::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread runner;

  // I/O thread only.
  std::shared_ptr<websocket::stream<beast::tcp_stream>> ws;
  std::deque<std::string> outbox;
  bool writing = false;
  beast::flat_buffer rbuf;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<pb::PushFrame> received;
  std::vector<std::string> targets;
  std::vector<std::map<std::string, std::string>> headers;

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      auto s = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(sock));
      auto req = std::make_shared<http::request<http::string_body>>();
      auto buf = std::make_shared<beast::flat_buffer>();
      http::async_read(s->next_layer(), *buf, *req, [this, s, req, buf](beast::error_code ec, std::size_t) {
        if (ec) return Accept();
        {
          std::lock_guard lock(mu);
          targets.emplace_back(req->target());
          auto& h = headers.emplace_back();
          for (const auto& f : *req) {
            std::string name(f.name_string());
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            h[name] = std::string(f.value());
          }
          cv.notify_all();
        }
        s->async_accept(*req, [this, s](beast::error_code ec) {
          if (!ec) {
            ws = s;
            ws->binary(true);
            Read(s);
            Flush();
          }
          Accept();
        });
      });
    });
  }

  void Read(std::shared_ptr<websocket::stream<beast::tcp_stream>> s) {
    s->async_read(rbuf, [this, s](beast::error_code ec, std::size_t) {
      if (ec) {
        if (ws == s) ws.reset();
        return;
      }
      pb::PushFrame f;
      f.ParseFromString(beast::buffers_to_string(rbuf.data()));
      rbuf.consume(rbuf.size());
      {
        std::lock_guard lock(mu);
        received.push_back(std::move(f));
        cv.notify_all();
      }
      Read(s);
    });
  }

  void Flush() {
    if (writing || !ws || outbox.empty()) return;
    writing = true;
    auto s = ws;
    auto data = std::make_shared<std::string>(std::move(outbox.front()));
    outbox.pop_front();
    s->async_write(asio::buffer(*data), [this, s, data](beast::error_code, std::size_t) {
      writing = false;
      Flush();
    });
  }
};

FakeDouyinPush::FakeDouyinPush() : impl_(std::make_unique<Impl>()) {
  impl_->Accept();
  impl_->runner = std::thread([this] { impl_->io.run(); });
}

FakeDouyinPush::~FakeDouyinPush() {
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    if (impl_->ws) impl_->ws->next_layer().socket().close(ignored);
  });
  impl_->work.reset();
  impl_->io.stop();
  impl_->runner.join();
}

std::string FakeDouyinPush::URL() const {
  return fmt::format("ws://127.0.0.1:{}/webcast/im/push/v2/", impl_->acceptor.local_endpoint().port());
}

void FakeDouyinPush::Send(std::string bytes) {
  asio::post(impl_->io, [this, b = std::move(bytes)]() mutable {
    impl_->outbox.push_back(std::move(b));
    impl_->Flush();
  });
}

void FakeDouyinPush::CloseClient() {
  asio::post(impl_->io, [this] {
    if (!impl_->ws) return;
    auto s = impl_->ws;
    s->async_close(websocket::close_code::normal, [s](beast::error_code) {});
  });
}

bool FakeDouyinPush::WaitFor(const std::function<bool(const std::vector<pb::PushFrame>&)>& pred) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return pred(impl_->received); });
}

std::vector<pb::PushFrame> FakeDouyinPush::Received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::vector<std::string> FakeDouyinPush::Targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

std::vector<std::map<std::string, std::string>> FakeDouyinPush::HandshakeHeaders() const {
  std::lock_guard lock(impl_->mu);
  return impl_->headers;
}

std::string MsgFrame(std::uint64_t log_id, const std::vector<std::pair<std::string, std::string>>& messages,
                     bool need_ack, const std::string& internal_ext) {
  pb::Response resp;
  for (const auto& [method, payload] : messages) {
    auto* m = resp.add_messages_list();
    m->set_method(method);
    m->set_payload(payload);
  }
  resp.set_need_ack(need_ack);
  resp.set_internal_ext(internal_ext);
  pb::PushFrame f;
  f.set_log_id(log_id);
  f.set_payload_type("msg");
  auto* h = f.add_headers_list();
  h->set_key("compress_type");
  h->set_value("gzip");
  f.set_payload(danmaku::douyin::Gzip(resp.SerializeAsString()));
  return f.SerializeAsString();
}

}  // namespace skyvane::fakes
