// A fake platform for the share-link parser's tests: one local origin standing in for every
// host of a platform. Answers by request path ("/share/video/1/"), or by path and query when
// a route names one; unknown paths get 404. Records what it was asked.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_http_origin.hpp"
#include "shortvideo/fetch.hpp"

namespace skyvane::testsupport {

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline FakeReply JsonReply(std::string body) { return {200, {{"Content-Type", "application/json"}}, std::move(body)}; }
inline FakeReply HtmlReply(std::string body) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}
inline FakeReply RedirectReply(std::string location) { return {302, {{"Location", std::move(location)}}, ""}; }

class FakeShareSite {
 public:
  FakeShareSite()
      : origin_([this](const fakes::FakeRequest& r, fakes::FakeConn& c) {
          std::string path = r.target.substr(0, r.target.find('?'));
          std::optional<FakeReply> reply;
          {
            std::lock_guard lock(mu_);
            if (auto it = routes_.find(r.target); it != routes_.end()) {
              reply = it->second;
            } else if (auto it2 = routes_.find(path); it2 != routes_.end()) {
              reply = it2->second;
            }
          }
          if (!reply) reply = FakeReply{404, {}, "not found"};
          c.Respond(reply->status, reply->headers, reply->body);
        }) {}

  void Page(std::string path, std::string body, std::string type = "text/html; charset=utf-8") {
    Route(std::move(path), {200, {{"Content-Type", std::move(type)}}, std::move(body)});
  }
  void Json(std::string path, std::string body) { Page(std::move(path), std::move(body), "application/json"); }
  void Redirect(std::string path, std::string location) {
    Route(std::move(path), {302, {{"Location", std::move(location)}}, ""});
  }
  void Route(std::string path, FakeReply reply) {
    std::lock_guard lock(mu_);
    routes_[std::move(path)] = std::move(reply);
  }

  std::string URL() const { return origin_.URL(""); }
  std::vector<fakes::FakeRequest> Requests() const { return origin_.Requests(); }
  // The last request whose path is `path`.
  std::optional<fakes::FakeRequest> Last(std::string_view path) const {
    std::optional<fakes::FakeRequest> found;
    for (auto& r : origin_.Requests())
      if (std::string_view(r.target).substr(0, r.target.find('?')) == path) found = r;
    return found;
  }

  // Parser options sending each of `origins` here and refusing every other origin.
  shortvideo::ParserOptions Options(const std::vector<std::string>& origins) const {
    shortvideo::ParserOptions o;
    for (const auto& from : origins) o.origins[from] = URL();
    o.only_mapped_origins = true;
    return o;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, FakeReply> routes_;
  fakes::FakeHttpOrigin origin_;
};

}  // namespace skyvane::testsupport
