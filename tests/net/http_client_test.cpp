/*
 * Drives HttpClient against scripted servers on loopback and checks both what the caller gets back
 * and what the server saw. Each test passes a handler that writes its answer by hand or through
 * Respond, runs requests through Do or Stream, and compares error kinds, exact error texts and the
 * recorded requests. Handlers run alongside the client, so the tests that must act in mid-transfer
 * learn of the first body byte through an atomic flag. Recorded requests accumulate for the life
 * of a server, which is why tests with several cases compare differences in the count.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_http_origin.hpp"
#include "net/unreachable.hpp"
#include "support/loopback_port.hpp"

using namespace skyvane;
using namespace skyvane::net;
using skyvane::testsupport::ClosedPort;
using namespace std::chrono_literals;
using fakes::FakeConn;
using fakes::FakeHttpOrigin;
using fakes::FakeRequest;

namespace {

// Tests never depend on the proxy settings of the machine running them.
ClientOptions Direct() {
  ClientOptions o;
  // A ProxyEnv that is present but empty means no proxy at all. Left unset, as in a
  // default-constructed client, the option makes the client read the process environment.
  o.proxy_env = ProxyEnv{};
  return o;
}

// Makes n reproducible bytes whose order can be checked. The i / 4096 term adds a further shift
// per block: byte 0 is 0 and byte 4096 is (126976 + 1) % 251 = 222. Neighbouring 65536-byte writes
// therefore start with different values, and swapping or repeating one changes the result.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 4096) % 251);
  return s;
}

// Sets environment variables for its lifetime (nullopt unsets), then restores them.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      // The old value is copied into a string before Apply runs, because the pointer from getenv
      // may become invalid once the variable is changed.
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      Apply(k, v);
    }
  }
  ~ScopedEnv() { Restore(); }
  // Puts the saved values back and forgets them, so the destructor does nothing after an early
  // call and cannot undo changes made since.
  void Restore() {
    for (const auto& [k, v] : saved_) Apply(k, v);
    saved_.clear();
  }

 private:
  static void Apply(const std::string& k, const std::optional<std::string>& v) {
    if (v) {
      // The last argument makes setenv replace an existing value; with 0 it would leave it alone.
      setenv(k.c_str(), v->c_str(), 1);
    } else {
      unsetenv(k.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Headers, then body bytes one at a time until the client goes away.
void Drip(FakeConn& c, std::atomic<bool>& started) {
  // The promised length keeps the transfer from completing during a test: at one byte per 20 ms it
  // would take 2,000,000 seconds. The client has to end it.
  c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
  while (c.Write("x")) {
    // Set after a successful write, so a test that sees the flag knows that the headers and a body
    // byte have been sent.
    started = true;
    if (!c.Sleep(20ms)) return;
  }
}

// Headers and one byte, then silence.
void Stall(FakeConn& c, std::atomic<bool>& started) {
  // One of the 100 promised bytes is sent, so the client keeps waiting for the other 99.
  c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nx");
  started = true;
  // Holds the connection open and silent for longer than the limits under test, so the client's
  // own limit has to end the wait.
  c.Sleep(60s);
}

}  // namespace

// The handler echoes method, target and body, so one string comparison covers all three. Header
// checks use the origin's record instead, since the echo leaves headers out.
TEST(HttpClient, GetPostAndPutRoundTrip) {
  FakeHttpOrigin origin([](const FakeRequest& r, FakeConn& c) {
    // The same header is sent twice with different casing, so that HeaderValues must match names
    // without regard to case and keep both values in order.
    c.Respond(200, {{"Content-Type", "text/plain"}, {"X-Multi", "a"}, {"x-multi", "b"}},
              r.method + " " + r.target + " " + r.body);
  });
  ClientOptions o = Direct();
  o.user_agent = "SkyvaneTest/1";
  HttpClient client(o);
  const Context bg = Context::Background();

  auto get = client.Do(bg, ClientRequest::Get(origin.URL("/echo?x=1"), {{"X-Trace", "t1"}, {"X-Empty", ""}}));
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(get->status, 200);
  // The trailing space is the separator before an empty body.
  EXPECT_EQ(get->body, "GET /echo?x=1 ");
  EXPECT_EQ(get->headers.Get("content-TYPE"), "text/plain");
  EXPECT_EQ(HeaderValues(get->headers, "X-MULTI"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(get->final_url, origin.URL("/echo?x=1"));

  // A User-Agent given on the request takes precedence over the one in the client options, as
  // seen[1] confirms below.
  auto post = client.Do(bg, ClientRequest::Post(origin.URL("/form"), "k=v&x=1",
                                                {{"Content-Type", "application/json"}, {"User-Agent", "Custom/2"}}));
  ASSERT_TRUE(post) << post.error().Text();
  EXPECT_EQ(post->body, "POST /form k=v&x=1");

  ClientRequest put;
  put.method = "PUT";
  put.url = origin.URL("/item");
  put.body = std::string(200000, 'p');  // large enough that libcurl would otherwise send Expect
  auto put_resp = client.Do(bg, put);
  ASSERT_TRUE(put_resp) << put_resp.error().Text();
  EXPECT_EQ(put_resp->body, "PUT /item " + put.body);

  // Do returns after its answer has arrived, so the three sequential calls are recorded in this
  // order: GET, POST, PUT.
  auto seen = origin.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Header("X-Trace"), "t1");
  EXPECT_EQ(seen[0].Header("User-Agent"), "SkyvaneTest/1");
  EXPECT_NE(seen[0].Header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(seen[0].Header("Accept"), "");  // nothing the caller did not ask for
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].Header("User-Agent"), "Custom/2");
  // The PUT named no Content-Type, so none may be made up for it.
  EXPECT_EQ(seen[2].Header("Content-Type"), "");
  EXPECT_EQ(seen[2].Header("Expect"), "");
}

// With following on, final_url names the last hop. With it off, the 302 itself is the result, with
// its body and Location intact and final_url still at the start.
TEST(HttpClient, RedirectsFollowedOrReturned) {
  FakeHttpOrigin origin([](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/start") c.Respond(302, {{"Location", "/final"}}, "moved");
    if (r.target == "/final") c.Respond(200, {}, "arrived");
    if (r.target == "/loop") c.Respond(302, {{"Location", "/loop"}}, "");
  });
  struct Case {
    bool follow;
    int status;
    std::string body;
    std::string final_path;
  };
  for (const Case& tc : {Case{true, 200, "arrived", "/final"}, Case{false, 302, "moved", "/start"}}) {
    SCOPED_TRACE(tc.follow);
    ClientOptions o = Direct();
    o.follow_redirects = tc.follow;
    HttpClient client(o);
    auto r = client.Do(Context::Background(), ClientRequest::Get(origin.URL("/start")));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->body, tc.body);
    EXPECT_EQ(r->final_url, origin.URL(tc.final_path));
    if (!tc.follow) {
      EXPECT_EQ(r->headers.Get("Location"), "/final");
    }
  }

  // Default options follow redirects, so a page that redirects to itself runs into the limit. The
  // error names the URL first asked for.
  HttpClient client(Direct());
  auto loop = client.Do(Context::Background(), ClientRequest::Get(origin.URL("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_TRUE(Is(loop.error(), ErrTooManyRedirects));
  EXPECT_EQ(loop.error().Text(), "Get \"" + origin.URL("/loop") + "\": stopped after 5 redirects");
}

// The handler takes the number after the five characters of "/hop/", so any new path that is not a
// number needs a branch of its own ahead of that one, or stoi throws.
TEST(HttpClient, RedirectChainsEndAfterFiveHops) {
  // /hop/N answers a redirect to /hop/N-1; /hop/0 is the media. A loop never ends by itself.
  FakeHttpOrigin origin([](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/loop") {
      c.Respond(302, {{"Location", "/loop"}}, "");
    } else if (r.target == "/file") {
      c.Respond(302, {{"Location", "file:///etc/passwd"}}, "");
    } else if (r.target == "/gopher") {
      c.Respond(301, {{"Location", "gopher://127.0.0.1/x"}}, "");
    } else if (const int n = std::stoi(r.target.substr(5)); n == 0) {
      c.Respond(200, {}, "media");
    } else {
      c.Respond(302, {{"Location", "/hop/" + std::to_string(n - 1)}}, "");
    }
  });
  HttpClient client(Direct());
  struct Case {
    std::string path;
    // Five redirects allow six requests. /hop/5 visits 5, 4, 3, 2, 1, 0 and succeeds; /hop/6
    // visits 6 down to 1, and the sixth answer is one redirect too many. A refused scheme costs
    // one request, the one that returned the Location.
    std::size_t requests;  // what the origin sees
    std::string error;     // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"/hop/5", 6, ""},
      {"/hop/6", 6, "stopped after 5 redirects"},
      {"/loop", 6, "stopped after 5 redirects"},
      // Only http and https are followed, and the message names the scheme refused.
      {"/file", 1, "unsupported protocol scheme \"file\""},
      {"/gopher", 1, "unsupported protocol scheme \"gopher\""},
  };
  // The origin is shared by the cases and its record keeps growing, so each case is measured as
  // the difference from the count before it.
  std::size_t before = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = client.Do(Context::Background(), ClientRequest::Get(origin.URL(tc.path)));
    const std::size_t seen = origin.Requests().size();
    EXPECT_EQ(seen - before, tc.requests);
    before = seen;
    if (tc.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->body, "media");
      EXPECT_EQ(r->final_url, origin.URL("/hop/0"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Get \"" + origin.URL(tc.path) + "\": " + tc.error);
    // Just the redirect limit matches ErrTooManyRedirects; a refused scheme must stay
    // distinguishable from it.
    EXPECT_EQ(Is(r.error(), ErrTooManyRedirects), tc.error.starts_with("stopped"));
  }
  // A request that starts at an unsupported scheme still names its own.
  auto ftp = client.Do(Context::Background(), ClientRequest::Get("ftp://127.0.0.1/x"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().Text(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

// The /check handler returns the Cookie header it received, so the response body shows what the
// client sent. Without the jar, a cookie set on a redirect is not carried even to the next hop of
// the same request.
TEST(HttpClient, CookieJarCarriesSetCookie) {
  FakeHttpOrigin origin([](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/login") {
      c.Respond(200, {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "theme=dark; Path=/other"}}, "");
    } else if (r.target == "/hop") {
      c.Respond(302, {{"Set-Cookie", "hop=1; Path=/"}, {"Location", "/check"}}, "");
    } else {
      c.Respond(200, {}, r.Header("Cookie"));
    }
  });
  for (bool jar : {true, false}) {
    SCOPED_TRACE(jar);
    ClientOptions o = Direct();
    o.cookie_jar = jar;
    // A new client for each pass starts with an empty jar, so cookies from the first pass cannot
    // leak into the second.
    HttpClient client(o);
    const Context bg = Context::Background();
    ASSERT_TRUE(client.Do(bg, ClientRequest::Get(origin.URL("/login"))));
    auto check = client.Do(bg, ClientRequest::Get(origin.URL("/check")));
    ASSERT_TRUE(check) << check.error().Text();
    // A cookie set on a redirect hop already counts for the hop it leads to.
    auto via_hop = client.Do(bg, ClientRequest::Get(origin.URL("/hop")));
    ASSERT_TRUE(via_hop) << via_hop.error().Text();
    auto cookies = client.Cookies(origin.URL("/check"));
    if (jar) {
      EXPECT_EQ(check->body, "sid=abc");
      // By now the jar holds sid as well, so the header is searched for hop=1 rather than compared
      // whole, which leaves the cookie order open.
      EXPECT_NE(via_hop->body.find("hop=1"), std::string::npos);
      ASSERT_EQ(cookies.size(), 2u);  // sid and hop; theme belongs to /other
      for (const auto& ck : cookies) EXPECT_NE(ck.name, "theme");
    } else {
      EXPECT_EQ(check->body, "");
      EXPECT_EQ(via_hop->body, "");
      EXPECT_TRUE(cookies.empty());
    }
  }
}

TEST(HttpClient, HeaderWaitLimitCoversHeadersOnly) {
  FakeHttpOrigin origin([](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/slow-head") {
      // Thirty seconds is far beyond the 200 ms header limit, so the client gives up first.
      if (c.Sleep(30s)) c.Respond(200, {}, "late");
      return;
    }
    // Headers at once, then a body that takes longer than the header wait.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    // Ten bytes at 40 ms each take about 400 ms, twice the header limit. The request succeeds only
    // if that limit stops counting once the headers are in.
    for (int i = 0; i < 10; ++i) {
      if (!c.Sleep(40ms) || !c.Write("b")) return;
    }
  });
  ClientOptions o = Direct();
  o.response_header_timeout = 200ms;
  HttpClient client(o);

  auto slow = client.Do(Context::Background(), ClientRequest::Get(origin.URL("/slow-head")));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Text(), "Get \"" + origin.URL("/slow-head") + "\": timeout awaiting response headers");
  // The expired wait counts as a deadline and not as a cancellation, so callers can tell a slow
  // server from a user who gave up.
  EXPECT_TRUE(Is(slow.error(), ErrDeadlineExceeded));
  EXPECT_FALSE(Is(slow.error(), ErrCanceled));

  auto body = client.Do(Context::Background(), ClientRequest::Get(origin.URL("/slow-body")));
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->body, "bbbbbbbbbb");
}

// Sets the total limit once on the client and once on the request. The error text also tells how
// far the transfer got: /drip has sent its headers and is cut off in the body, while /slow-head
// never answers.
TEST(HttpClient, TotalTimeLimitFromClientOrRequest) {
  std::atomic<bool> started{false};
  FakeHttpOrigin origin([&](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/slow-head") {
      c.Sleep(30s);
      return;
    }
    Drip(c, started);
  });
  struct Case {
    std::string name;
    // In the second case 0ms leaves the client without a limit of its own, so the 200 ms on the
    // request is what ends the wait.
    std::chrono::milliseconds client_limit;
    std::optional<std::chrono::milliseconds> request_limit;
    std::string path;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"client limit while reading body", 300ms, std::nullopt, "/drip",
       "context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
      {"request limit while awaiting headers", 0ms, 200ms, "/slow-head",
       "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientOptions o = Direct();
    o.timeout = tc.client_limit;
    HttpClient client(o);
    ClientRequest req = ClientRequest::Get(origin.URL(tc.path));
    req.timeout = tc.request_limit;
    auto r = client.Do(Context::Background(), req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Get \"" + origin.URL(tc.path) + "\": " + tc.suffix);
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  }
}

// Cancels from another thread once body bytes are flowing, for both Do and Stream. /drip keeps
// producing data, while /stall leaves the client waiting with nothing to read, so cancellation
// must work without a new byte arriving to wake it.
TEST(HttpClient, ContextEndsTransferMidBody) {
  std::atomic<bool> started{false};
  FakeHttpOrigin origin([&](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/drip") Drip(c, started);
    if (r.target == "/stall") Stall(c, started);
  });
  HttpClient client(Direct());
  for (bool streaming : {false, true}) {
    for (std::string path : {"/drip", "/stall"}) {
      SCOPED_TRACE(path + (streaming ? " Stream" : " Do"));
      // Reset before the canceller starts; a value left from the previous pass would make it
      // cancel before this transfer had reached its body.
      started = false;
      auto [ctx, cancel] = WithCancel(Context::Background());
      // The thread is declared after the context and joins at the end of this iteration, so what
      // it refers to outlives it. It holds its own copy of cancel.
      std::jthread canceller([&, cancel = cancel] {
        while (!started) std::this_thread::sleep_for(5ms);
        // The flag is raised on the server side, so this pause gives the client time to receive
        // the byte before the cancellation. The streaming pass relies on that when it expects
        // received to be above zero.
        std::this_thread::sleep_for(50ms);
        cancel();
      });
      std::optional<Error> err;
      std::int64_t received = 0;
      if (streaming) {
        auto r = client.Stream(ctx, ClientRequest::Get(origin.URL(path)), nullptr, [&](std::string_view chunk) {
          received += static_cast<std::int64_t>(chunk.size());
          return Flow::Continue;
        });
        if (!r) err = r.error();
      } else {
        auto r = client.Do(ctx, ClientRequest::Get(origin.URL(path)));
        if (!r) err = r.error();
      }
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(Is(*err, ErrCanceled));
      EXPECT_EQ(err->Text(), "Get \"" + origin.URL(path) + "\": context canceled");
      if (streaming) {
        EXPECT_GT(received, 0);
      }
    }
  }

  // A context that ends by its deadline reports that instead.
  started = false;
  // The limit sits on the context here, not on the client or the request, so the text lacks the
  // Client.Timeout remark that TotalTimeLimitFromClientOrRequest expects.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto r = client.Do(ctx, ClientRequest::Get(origin.URL("/stall")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  EXPECT_EQ(r.error().Text(), "Get \"" + origin.URL("/stall") + "\": context deadline exceeded");
}

// read_timeout limits the silence between bytes, not the whole transfer. It applies while waiting
// for headers (/no-head) as well as in the middle of a body (/stall), and has its own error kind,
// apart from cancellation.
TEST(HttpClient, ReadTimeoutEndsOnlyASilentServer) {
  std::atomic<bool> started{false};
  FakeHttpOrigin origin([&](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/stall") Stall(c, started);
    if (r.target == "/no-head") c.Sleep(30s);
    if (r.target == "/drip") Drip(c, started);
  });
  HttpClient client(Direct());
  for (std::string path : {"/stall", "/no-head"}) {
    SCOPED_TRACE(path);
    ClientRequest req = ClientRequest::Get(origin.URL(path));
    req.read_timeout = 300ms;
    // Both callbacks may be null; the body is then read without being handed to anyone.
    auto r = client.Stream(Context::Background(), req, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrReadTimeout));
    EXPECT_FALSE(Is(r.error(), ErrCanceled));
    EXPECT_EQ(r.error().Text(), "Get \"" + origin.URL(path) + "\": no data from the server (300ms without a byte)");
  }
  // A slow stream that keeps sending outlives the limit many times over.
  ClientRequest req = ClientRequest::Get(origin.URL("/drip"));
  // The gap between bytes is about 20 ms, well under this limit, while the 75 bytes together take
  // three times as long as it.
  req.read_timeout = 500ms;
  std::size_t got = 0;
  auto slow = client.Stream(Context::Background(), req, nullptr, [&](std::string_view chunk) {
    got += chunk.size();
    // Uses >= because one chunk may hold several bytes and step over 75.
    return got >= 75 ? Flow::Stop : Flow::Continue;  // 1.5 s at one byte per 20 ms
  });
  ASSERT_TRUE(slow) << slow.error().Text();
  EXPECT_TRUE(slow->stopped);
}

// Every way of writing an address the fake listens on, and addresses of the networks around
// this machine: a public-only client connects to none of them; a plain client reaches the
// fake through each loopback form, which shows the forms really name it.
TEST(HttpClientPublicOnly, RefusesLocalAndPrivateAddressesInEveryForm) {
  FakeHttpOrigin origin([](const FakeRequest&, FakeConn& c) { c.Respond(200, {}, "inside"); });
  const int port = origin.Port();
  struct Case {
    std::string url;
    std::string refusal;  // "<address> refused: <reason>"
    bool loopback_fake;   // the plain client reaches the fake through it
  };
  const std::vector<Case> cases = {
      {fmt::format("http://127.0.0.1:{}/x", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://2130706433:{}/x", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://0x7f.1:{}/x", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://user@127.0.0.1:{}/x", port), "127.0.0.1 refused: loopback address", true},
      {fmt::format("http://localhost:{}/x", port), "refused: loopback address", false},
      {fmt::format("http://[::1]:{}/x", port), "::1 refused: loopback address", false},
      {fmt::format("http://[::ffff:127.0.0.1]:{}/x", port), "::ffff:127.0.0.1 refused: loopback address", false},
      {fmt::format("http://0.0.0.0:{}/x", port), "0.0.0.0 refused: unspecified address", false},
      {"http://169.254.169.254/latest/meta-data", "169.254.169.254 refused: link-local address", false},
      {"http://10.0.0.1/x", "10.0.0.1 refused: private address", false},
      {"http://172.16.5.4/x", "172.16.5.4 refused: private address", false},
      {"http://192.168.1.1/x", "192.168.1.1 refused: private address", false},
      {"http://[fd00::1]/x", "fd00::1 refused: unique-local address", false},
      {"http://[fe80::1]/x", "fe80::1 refused: link-local address", false},
      {"http://224.0.0.1/x", "224.0.0.1 refused: multicast address", false},
  };
  ClientOptions guarded = Direct();
  // The one difference between the two clients, so a URL that plain reaches and client refuses was
  // stopped by this option and not by a broken address.
  guarded.public_destinations_only = true;
  HttpClient client(guarded);
  HttpClient plain(Direct());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    auto r = client.Do(Context::Background(), ClientRequest::Get(tc.url));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrForbiddenDestination));
    const std::string& text = r.error().Text();
    EXPECT_TRUE(text.starts_with("Get \"" + tc.url + "\": destination ")) << text;
    EXPECT_TRUE(text.ends_with(tc.refusal)) << text;
    if (tc.loopback_fake) {
      auto reached = plain.Do(Context::Background(), ClientRequest::Get(tc.url));
      ASSERT_TRUE(reached) << reached.error().Text();
      EXPECT_EQ(reached->body, "inside");
    }
  }
  const auto plain_reached = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.loopback_fake; });
  // Four rows are marked as reachable and the plain client fetches each once, so the origin must
  // have seen four requests. One more would mean that the guarded client had connected.
  EXPECT_EQ(origin.Requests().size(), static_cast<std::size_t>(plain_reached));
}

// Through a proxy the proxy resolves names, so each hop's host is judged before the proxy is
// asked for it; the proxy itself may well be on this machine.
TEST(HttpClientPublicOnly, ThroughAProxyEveryHopIsChecked) {
  FakeHttpOrigin proxy([](const FakeRequest& r, FakeConn& c) {
    if (r.target == "http://93.184.216.34/media") {
      c.Respond(200, {}, "public");
    } else if (r.target == "http://93.184.216.34/to-private") {
      c.Respond(302, {{"Location", "http://10.0.0.1/admin"}}, "");
    } else if (r.target == "http://93.184.216.34/to-loopback") {
      c.Respond(302, {{"Location", "http://2130706433:8099/api/v1/config"}}, "");
    } else {
      // Reached when a private target gets through to the proxy. The 200 then makes the request
      // succeed and trips the ASSERT_FALSE below.
      c.Respond(200, {}, "should not be asked");
    }
  });
  ClientOptions o;
  // The proxy listens on loopback although the client is limited to public destinations, so the
  // limit must apply to the requested hosts and not to the proxy's address.
  o.proxy_env = ProxyEnv{.http_proxy = proxy.URL(""), .https_proxy = "", .no_proxy = ""};
  o.public_destinations_only = true;
  HttpClient client(o);

  auto ok = client.Do(Context::Background(), ClientRequest::Get("http://93.184.216.34/media"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->body, "public");

  struct Case {
    std::string url;
    std::string refusal;
    // A private first URL is refused before the proxy hears of it, so the count is 0. With a
    // redirect the proxy sees the public hop alone, which makes 1.
    std::size_t proxy_requests;  // what reaches the proxy
  };
  const std::vector<Case> cases = {
      {"http://10.0.0.1/x", "10.0.0.1 refused: private address", 0},
      {"http://[fd12::5]/x", "fd12::5 refused: unique-local address", 0},
      {"http://93.184.216.34/to-private", "10.0.0.1 refused: private address", 1},
      {"http://93.184.216.34/to-loopback", "127.0.0.1 refused: loopback address", 1},
  };
  std::size_t before = proxy.Requests().size();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    auto r = client.Do(Context::Background(), ClientRequest::Get(tc.url));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrForbiddenDestination));
    // The text pairs the URL the caller asked for with the address refused, which after a redirect
    // belongs to a later hop.
    EXPECT_EQ(r.error().Text(), "Get \"" + tc.url + "\": destination " + tc.refusal);
    EXPECT_EQ(proxy.Requests().size() - before, tc.proxy_requests);
    before = proxy.Requests().size();
  }
}

// Sends 5 MiB in 80 writes of 65536 bytes, once with a declared length and once ended by closing
// the connection, then checks the three ways a caller can cut a transfer short: from the data
// callback, from the head callback, and by Do's size limit.
TEST(HttpClient, StreamDeliversLargeBodyInOrderAndStops) {
  const std::string big = Pattern(5 << 20);
  FakeHttpOrigin origin([&](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/big") {
      c.Write(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", big.size()));
    } else {
      c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");  // length known only at the close
      c.CloseAfter();
    }
    for (std::size_t off = 0; off < big.size(); off += 65536) {
      // The client hangs up early in the stopping cases, so a failed write is expected and simply
      // ends the handler.
      if (!c.Write(std::string_view(big).substr(off, 65536))) return;
    }
  });
  HttpClient client(Direct());
  const Context bg = Context::Background();
  // Compared inside the data callback to show that it runs on the thread that called Stream, which
  // is why the lambdas can use plain locals without a lock.
  const auto caller = std::this_thread::get_id();

  for (std::string path : {"/big", "/big-close"}) {
    SCOPED_TRACE(path);
    std::string got;
    int heads = 0, chunks = 0;
    bool other_thread = false;
    auto r = client.Stream(
        bg, ClientRequest::Get(origin.URL(path)),
        [&](const ClientResponseHead& head) {
          EXPECT_EQ(head.status, 200);
          // The head has to be delivered before the first piece of the body.
          EXPECT_TRUE(got.empty());
          ++heads;
          return Flow::Continue;
        },
        [&](std::string_view chunk) {
          // Accumulated with |=, so a single chunk on another thread is remembered even if later
          // ones are on the right one.
          other_thread |= std::this_thread::get_id() != caller;
          got.append(chunk);
          ++chunks;
          return Flow::Continue;
        });
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(heads, 1);
    EXPECT_GT(chunks, 1);
    EXPECT_FALSE(other_thread);
    EXPECT_FALSE(r->stopped);
    EXPECT_EQ(r->body_bytes, static_cast<std::int64_t>(big.size()));
    EXPECT_TRUE(got == big);
  }

  // Stopping after 1 MiB ends the transfer without an error.
  std::size_t got = 0;
  auto early = client.Stream(bg, ClientRequest::Get(origin.URL("/big")), nullptr, [&](std::string_view chunk) {
    got += chunk.size();
    // Checked after the chunk is counted, so got may end somewhat above 1 MiB; the test asks only
    // that less than the full 5 MiB was received.
    return got >= (1u << 20) ? Flow::Stop : Flow::Continue;
  });
  ASSERT_TRUE(early) << early.error().Text();
  // A stop requested by the caller is a success with stopped set, unlike a cancelled context,
  // which is an error.
  EXPECT_TRUE(early->stopped);
  EXPECT_LT(early->body_bytes, static_cast<std::int64_t>(big.size()));

  // Stopping at the head delivers no body at all.
  bool data_called = false;
  auto at_head = client.Stream(
      bg, ClientRequest::Get(origin.URL("/big")), [](const ClientResponseHead&) { return Flow::Stop; },
      [&](std::string_view) {
        data_called = true;
        return Flow::Continue;
      });
  ASSERT_TRUE(at_head) << at_head.error().Text();
  EXPECT_TRUE(at_head->stopped);
  EXPECT_FALSE(data_called);

  // Do's size guard: by the declared length and by counting a close-delimited body.
  for (std::string path : {"/big", "/big-close"}) {
    SCOPED_TRACE(path);
    ClientRequest req = ClientRequest::Get(origin.URL(path));
    // The limit is 1 MiB against a body of 5 MiB. /big announces its size, so it can be refused
    // from the header; /big-close gives no length, so the excess shows only as bytes arrive.
    req.max_body_bytes = 1 << 20;
    auto r = client.Do(bg, req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrBodyTooLarge));
  }
}

TEST(HttpClient, DecodesCompressedBodiesUnlessCallerNegotiates) {
  // The length is passed explicitly because the data contains zero bytes; built from the pointer
  // alone, the string would end at the first of them.
  static const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e"
      "\x4d\x51\x28\xcf\x2f\xca\x49\x01\x00\x08\x9e\x34\x35\x17\x00\x00\x00",
      43);
  // The origin sends gzip whatever the request says, so the differences between the cases come
  // from the client alone.
  FakeHttpOrigin origin([](const FakeRequest&, FakeConn& c) { c.Respond(200, {{"Content-Encoding", "gzip"}}, gz); });
  HttpClient client(Direct());
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    // Whether the client unpacks the body itself. A caller who sets Accept-Encoding gets the raw
    // bytes, and so does one who asks for a byte range, since offsets refer to the encoded data.
    bool decoded;
  };
  const std::vector<Case> cases = {
      {"automatic", {}, true},
      {"caller's Accept-Encoding", {{"Accept-Encoding", "gzip"}}, false},
      {"byte range", {{"Range", "bytes=0-"}}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientRequest req = ClientRequest::Get(origin.URL("/gz"));
    for (const auto& [k, v] : tc.headers) req.headers.Add(k, v);
    auto r = client.Do(Context::Background(), req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->uncompressed, tc.decoded);
    if (tc.decoded) {
      EXPECT_EQ(r->body, "hello, compressed world");
      EXPECT_FALSE(r->headers.Has("Content-Encoding"));
      // The length sent by the server counted the 43 compressed bytes and would be wrong for the
      // decoded body, so it is dropped along with Content-Encoding.
      EXPECT_FALSE(r->headers.Has("Content-Length"));
    } else {
      EXPECT_TRUE(r->body == gz);
      EXPECT_EQ(r->headers.Get("Content-Encoding"), "gzip");
    }
  }
  auto seen = origin.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Header("Accept-Encoding"), "gzip");
  // With a Range header the client adds no Accept-Encoding of its own, so the server is not
  // invited to compress.
  EXPECT_EQ(seen[2].Header("Accept-Encoding"), "");
}

// Checks the choice of proxy without any network traffic. Each row gives a set of variables, a URL
// and the expected proxy, with nullopt meaning a direct connection.
TEST(HttpClientProxy, ProxyForURLFollowsEnvironmentRules) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    Vars vars;
    std::string url;
    std::optional<std::string> want;
  };
  const Vars up{{"HTTP_PROXY", "http://up:1"}};
  // Takes the map by value and returns the changed copy, so the shared base stays the same for the
  // other rows.
  auto with = [](Vars v, std::string k, std::string val) {
    v[k] = val;
    return v;
  };
  const std::vector<Case> cases = {
      {up, "http://example.com/x", "http://up:1"},
      {{{"http_proxy", "http://low:2"}}, "http://example.com/", "http://low:2"},
      {with(up, "http_proxy", "http://low:2"), "http://example.com/", "http://up:1"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:2"}}, "http://example.com/", "http://low:2"},
      {up, "https://example.com/", std::nullopt},
      {{{"HTTPS_PROXY", "http://s:3"}}, "https://example.com/", "http://s:3"},
      {{{"https_proxy", "s:3"}}, "https://example.com/", "http://s:3"},
      {{{"HTTPS_PROXY", "socks5://s:1080"}}, "https://example.com/", "socks5://s:1080"},
      {{{"HTTPS_PROXY", "http://s:3"}}, "http://example.com/", std::nullopt},
      {up, "ftp://example.com/", std::nullopt},
      // Loopback is always direct.
      {up, "http://localhost:8080/", std::nullopt},
      {up, "http://LOCALHOST/", std::nullopt},
      {up, "http://127.0.0.1/", std::nullopt},
      {up, "http://127.9.9.9:81/", std::nullopt},
      {up, "http://[::1]:80/", std::nullopt},
      {up, "http://localhost.example.com/", "http://up:1"},
      // NO_PROXY forms.
      {with(up, "NO_PROXY", "*"), "http://example.com/", std::nullopt},
      {with(up, "NO_PROXY", "example.com"), "http://example.com/", std::nullopt},
      {with(up, "NO_PROXY", "example.com"), "http://api.example.com/", std::nullopt},
      {with(up, "NO_PROXY", "example.com"), "http://notexample.com/", "http://up:1"},
      {with(up, "NO_PROXY", ".example.com"), "http://example.com/", "http://up:1"},
      {with(up, "NO_PROXY", ".example.com"), "http://a.example.com/", std::nullopt},
      {with(up, "NO_PROXY", "*.example.com"), "http://a.b.example.com/", std::nullopt},
      {with(up, "NO_PROXY", "example.com:8080"), "http://example.com:8080/", std::nullopt},
      {with(up, "NO_PROXY", "example.com:8080"), "http://example.com/", "http://up:1"},
      {{{"HTTPS_PROXY", "http://s:3"}, {"NO_PROXY", "example.com:443"}}, "https://example.com/", std::nullopt},
      {with(up, "NO_PROXY", " other.org , Example.COM "), "http://EXAMPLE.com/", std::nullopt},
      {with(up, "no_proxy", "example.com"), "http://example.com/", std::nullopt},
      {with(up, "NO_PROXY", "10.0.0.0/8"), "http://10.1.2.3/", std::nullopt},
      {with(up, "NO_PROXY", "10.0.0.0/8"), "http://11.0.0.1/", "http://up:1"},
      {with(up, "NO_PROXY", "192.168.1.5"), "http://192.168.1.5:9000/", std::nullopt},
      {with(up, "NO_PROXY", "192.168.1.5:80"), "http://192.168.1.5:9000/", "http://up:1"},
      {with(up, "NO_PROXY", "2001:db8::/32"), "http://[2001:db8::5]/", std::nullopt},
      {with(up, "NO_PROXY", "[2001:db8::5]:80"), "http://[2001:db8::5]/", std::nullopt},
  };
  for (const auto& tc : cases) {
    std::string vars;
    for (const auto& [k, v] : tc.vars) vars += k + "=" + v + " ";
    SCOPED_TRACE(vars + tc.url);
    // The variables come from the row through this lookup, not from the process, so the machine's
    // own settings cannot affect the result.
    ProxyEnv env = ProxyEnv::FromLookup([&](std::string_view name) -> std::optional<std::string> {
      auto it = tc.vars.find(std::string(name));
      if (it == tc.vars.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(ProxyForURL(tc.url, env), tc.want);
  }
}

TEST(HttpClientProxy, HttpProxyFromEnvironmentCarriesRequests) {
  FakeHttpOrigin proxy([](const FakeRequest& r, FakeConn& c) {
    // A request sent through a proxy carries a full URL as its target and a direct one just the
    // path, so the same server can report which way it was reached.
    c.Respond(200, {}, (r.target.starts_with("http://") ? "proxied " : "direct ") + r.target);
  });
  // The other three variables are unset because an inherited no-proxy entry could send the request
  // direct and change the outcome.
  ScopedEnv env({{"HTTP_PROXY", proxy.URL("")},
                 {"http_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt},
                 {"no_proxy", std::nullopt}});
  HttpClient client;  // takes the environment as it is now
  env.Restore();      // later changes do not reach an existing client

  // Names under .invalid never resolve, so an answer shows that the client left the name to the
  // proxy instead of looking it up.
  auto far = client.Do(Context::Background(), ClientRequest::Get("http://example.invalid/page?q=1"));
  ASSERT_TRUE(far) << far.error().Text();
  EXPECT_EQ(far->body, "proxied http://example.invalid/page?q=1");

  // Same server, but asked for at its loopback URL, which bypasses the proxy setting; it therefore
  // sees the bare path.
  auto near = client.Do(Context::Background(), ClientRequest::Get(proxy.URL("/local")));
  ASSERT_TRUE(near) << near.error().Text();
  EXPECT_EQ(near->body, "direct /local");

  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Host"), "example.invalid");
}

// Separates hosts that could not be connected to from hosts that answered badly or hung up.
// ErrUnreachable and UnreachableHost cover the first group; a 404 is an ordinary result, and a
// dropped connection is an error without a host name.
TEST(HttpClient, UnreachableHostIsNamedAndTheLibraryTextKept) {
  // Stays in scope for the whole test, since the direct case and the redirect both aim at this
  // port.
  const ClosedPort port;
  const int closed = port.Port();
  FakeHttpOrigin origin([closed](const FakeRequest& r, FakeConn& c) {
    if (r.target == "/away") c.Respond(302, {{"Location", fmt::format("http://127.0.0.1:{}/x", closed)}}, "");
    if (r.target == "/missing") c.Respond(404, {}, "no");
    // Takes the request, then drops the connection without a word (as anti-bot fronts do).
    if (r.target == "/drop") c.CloseAfter();
  });
  struct Case {
    std::string url;
    // The host is given without its port.
    std::optional<std::string> host;  // nullopt: the host answered
  } cases[] = {
      {fmt::format("http://127.0.0.1:{}/x", closed), "127.0.0.1"},
      // After a redirect the host that failed is the redirect's, not the first one.
      {origin.URL("/away"), "127.0.0.1"},
      {origin.URL("/missing"), std::nullopt},
  };
  HttpClient client(Direct());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    auto r = client.Do(Context::Background(), ClientRequest::Get(tc.url));
    if (!tc.host) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->status, 404);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrUnreachable));
    EXPECT_EQ(UnreachableHost(r.error()), tc.host);
    // The error's own text is still the request and libcurl's words.
    EXPECT_TRUE(r.error().Text().starts_with("Get \"")) << r.error().Text();
    // Wrapping by callers keeps the host reachable.
    EXPECT_EQ(UnreachableHost(Error::WrapPrefix("parse: ", r.error())), tc.host);
  }
  // The same kind of message built by hand yields no host: the name travels with the error as data
  // and is not parsed out of the text.
  EXPECT_EQ(UnreachableHost(Error::New("Get \"http://x/\": Could not resolve host: x")), std::nullopt);

  // A host that took the connection and then closed it was reached: not an unreachable host.
  auto dropped = client.Do(Context::Background(), ClientRequest::Get(origin.URL("/drop")));
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(Is(dropped.error(), ErrUnreachable)) << dropped.error().Text();
  EXPECT_EQ(UnreachableHost(dropped.error()), std::nullopt);
}

// Through a proxy that cannot be reached, the proxy is named rather than the target.
TEST(HttpClient, UnreachableProxyIsNamed) {
  const ClosedPort port;
  ClientOptions o = Direct();
  // Direct() has already filled in proxy_env, so the arrow has an object to reach; this sets the
  // one proxy and leaves the rest empty.
  o.proxy_env->http_proxy = fmt::format("http://127.0.0.1:{}", port.Port());
  HttpClient client(o);
  auto r = client.Do(Context::Background(), ClientRequest::Get("http://example.invalid/page"));
  ASSERT_FALSE(r);
  // The proxy error also matches the general ErrUnreachable, so code that checks for the general
  // kind still catches it, while the narrower kind tells that the proxy failed and not the site.
  EXPECT_TRUE(Is(r.error(), ErrProxyUnreachable)) << r.error().Text();
  EXPECT_TRUE(Is(r.error(), ErrUnreachable));
  // The target was example.invalid, so this address can only have come from the proxy setting.
  EXPECT_EQ(UnreachableHost(r.error()), "127.0.0.1");
}
