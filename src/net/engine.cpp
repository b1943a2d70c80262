#include "net/engine.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "core/json.hpp"

namespace skyvane::net {

namespace {

std::string JoinPaths(std::string_view base, std::string_view rel) {
  if (rel.empty()) return std::string(base);
  std::string out(base);
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (rel.front() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

std::vector<std::string_view> SplitPath(std::string_view p) {
  std::vector<std::string_view> segs;
  std::size_t i = 1;  // skip the leading "/"
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    segs.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return segs;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(ch);
    }
  }
  return out;
}

void NotFound(RequestContext& c) { c.String(404, "404 page not found"); }

}  // namespace

RouterGroup RouterGroup::Group(std::string_view relative, HandlersChain middleware) {
  HandlersChain chain = chain_;
  for (auto& m : middleware) chain.push_back(std::move(m));
  return RouterGroup(engine_, JoinPaths(base_, relative), std::move(chain));
}

void RouterGroup::Use(HandlerFunc middleware) { chain_.push_back(std::move(middleware)); }

void RouterGroup::Handle(std::string_view method, std::string_view relative, HandlerFunc handler) {
  // The chain is fixed at registration: middleware added later does not reach this route.
  HandlersChain chain = chain_;
  chain.push_back(std::move(handler));
  engine_->AddRoute(method, JoinPaths(base_, relative), std::move(chain));
}

Engine::Engine() : RouterGroup(this, "/", {}) { no_route_.push_back(NotFound); }

void Engine::Use(HandlerFunc middleware) {
  RouterGroup::Use(middleware);
  no_route_.insert(no_route_.end() - 1, std::move(middleware));
}

void Engine::AddRoute(std::string_view method, std::string pattern, HandlersChain chain) {
  if (mode_ == Mode::Debug) {
    std::string line = fmt::format("[debug] {:<7}{:<40} --> ({} handlers)\n", method, pattern, chain.size());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  auto route = std::make_unique<Route>();
  route->pattern = pattern;
  for (auto s : SplitPath(pattern)) route->segments.emplace_back(s);
  route->chain = std::move(chain);
  bool has_params = pattern.find(':') != std::string::npos || pattern.find('*') != std::string::npos;
  if (has_params) {
    param_routes_[std::string(method)].push_back(std::move(route));
  } else {
    static_routes_[std::string(method)][pattern] = std::move(route);
  }
}

std::optional<Engine::Match> Engine::Find(std::string_view method, std::string_view path) const {
  std::string m(method);
  if (auto it = static_routes_.find(m); it != static_routes_.end()) {
    if (auto r = it->second.find(std::string(path)); r != it->second.end()) return Match{r->second.get(), {}};
  }
  auto it = param_routes_.find(m);
  if (it == param_routes_.end() || path.empty() || path[0] != '/') return std::nullopt;
  auto segs = SplitPath(path);
  for (const auto& route : it->second) {
    std::vector<std::pair<std::string, std::string>> params;
    bool ok = true;
    std::size_t i = 0;
    for (; i < route->segments.size() && ok; ++i) {
      const std::string& want = route->segments[i];
      if (!want.empty() && want[0] == '*') {
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) rest += "/" + std::string(segs[k]);
        params.emplace_back(want.substr(1), rest);
        i = segs.size();
        break;
      }
      if (i >= segs.size()) {
        ok = false;
      } else if (!want.empty() && want[0] == ':') {
        if (segs[i].empty()) ok = false;
        else params.emplace_back(want.substr(1), std::string(segs[i]));
      } else if (want != segs[i]) {
        ok = false;
      }
    }
    if (ok && i == segs.size()) return Match{route.get(), std::move(params)};
  }
  return std::nullopt;
}

void Engine::Serve(RequestContext& c) const {
  std::string_view path = c.Path();
  if (auto m = Find(c.Method(), path)) {
    c.SetRoute(m->route->pattern, std::move(m->params), &m->route->chain);
    c.Next();
    return;
  }
  // A route that differs only by a trailing slash: redirect to it.
  if (path.size() > 1) {
    std::string alt = path.back() == '/' ? std::string(path.substr(0, path.size() - 1)) : std::string(path) + "/";
    if (Find(c.Method(), alt)) {
      // Build the location from the raw target so that escapes survive.
      std::string_view target = c.RequestURI();
      std::string_view raw_path = target.substr(0, target.find('?'));
      std::string location = raw_path.ends_with('/') ? std::string(raw_path.substr(0, raw_path.size() - 1))
                                                     : std::string(raw_path) + "/";
      if (!c.Req().raw_query.empty()) location += "?" + c.Req().raw_query;
      int code = c.Method() == "GET" ? 301 : 307;
      c.SetHeader("Location", location);
      if (c.Method() == "GET" || c.Method() == "HEAD") {
        c.Data(code, "text/html; charset=utf-8",
               "<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(code)) + "</a>.\n\n");
      } else {
        c.Writer().WriteHeader(code);
      }
      return;
    }
  }
  c.SetRoute("", {}, &no_route_);
  c.Next();
}

}  // namespace skyvane::net
