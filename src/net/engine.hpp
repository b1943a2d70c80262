// Routing: groups with shared middleware, ":name" path parameters, a trailing-slash
// redirect, and a plain-text 404 that still runs the global middleware.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/request_context.hpp"

namespace skyvane::net {

class Engine;

class RouterGroup {
 public:
  RouterGroup Group(std::string_view relative, HandlersChain middleware = {});
  void Use(HandlerFunc middleware);
  void Handle(std::string_view method, std::string_view relative, HandlerFunc handler);
  void GET(std::string_view p, HandlerFunc h) { Handle("GET", p, std::move(h)); }
  void POST(std::string_view p, HandlerFunc h) { Handle("POST", p, std::move(h)); }
  void PUT(std::string_view p, HandlerFunc h) { Handle("PUT", p, std::move(h)); }
  void DELETE(std::string_view p, HandlerFunc h) { Handle("DELETE", p, std::move(h)); }

 protected:
  RouterGroup(Engine* engine, std::string base, HandlersChain chain)
      : engine_(engine), base_(std::move(base)), chain_(std::move(chain)) {}
  Engine* engine_;
  std::string base_;
  HandlersChain chain_;
};

enum class Mode { Debug, Release, Test };

class Engine : public RouterGroup {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void SetMode(Mode m) { mode_ = m; }
  Mode GetMode() const { return mode_; }
  // Global middleware also runs for unmatched paths.
  void Use(HandlerFunc middleware);

  // Routes one request through its chain.
  void Serve(RequestContext& c) const;

 private:
  friend class RouterGroup;
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;
    HandlersChain chain;
  };
  struct Match {
    const Route* route;
    std::vector<std::pair<std::string, std::string>> params;
  };

  void AddRoute(std::string_view method, std::string pattern, HandlersChain chain);
  std::optional<Match> Find(std::string_view method, std::string_view path) const;

  Mode mode_ = Mode::Debug;
  // Per method: exact patterns first, then patterns with parameters in registration order.
  std::unordered_map<std::string, std::unordered_map<std::string, std::unique_ptr<Route>>> static_routes_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Route>>> param_routes_;
  HandlersChain no_route_;
};

}  // namespace skyvane::net
