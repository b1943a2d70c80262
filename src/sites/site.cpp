#include "sites/site.hpp"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/strings.hpp"

namespace skyvane::sites {

const Error ErrNotImplemented = Error::New("not implemented");

namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, LiveFactory>> sites;
};
Registry& registry() {
  static Registry r;
  return r;
}

bool HostMatches(std::string_view host, std::string_view name) {
  if (host.size() == name.size()) return EqualFoldASCII(host, name);
  return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
         EqualFoldASCII(host.substr(host.size() - name.size()), name);
}

}  // namespace

struct Cache::Impl {
  std::mutex mu;
  std::size_t capacity;
  std::list<std::pair<std::string, std::string>> order;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index;
};

Cache::Cache(std::size_t capacity) : impl_(std::make_shared<Impl>()) { impl_->capacity = capacity ? capacity : 1; }

std::optional<std::string> Cache::Get(const std::string& key) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->index.find(key);
  if (it == impl_->index.end()) return std::nullopt;
  impl_->order.splice(impl_->order.begin(), impl_->order, it->second);
  return it->second->second;
}

void Cache::Put(const std::string& key, std::string value) {
  std::lock_guard lock(impl_->mu);
  if (auto it = impl_->index.find(key); it != impl_->index.end()) {
    it->second->second = std::move(value);
    impl_->order.splice(impl_->order.begin(), impl_->order, it->second);
    return;
  }
  impl_->order.emplace_front(key, std::move(value));
  impl_->index[key] = impl_->order.begin();
  if (impl_->order.size() > impl_->capacity) {
    impl_->index.erase(impl_->order.back().first);
    impl_->order.pop_back();
  }
}

void RegisterSite(std::string host, LiveFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.sites.emplace_back(std::move(host), std::move(factory));
}

Result<std::unique_ptr<Live>> NewLive(const Context& ctx, const boost::urls::url& room, LiveOptions opts) {
  LiveFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& [name, f] : r.sites) {
      if (HostMatches(room.host(), name)) {
        factory = f;
        break;
      }
    }
  }
  if (!factory) return Fail(Errorf("不支持的直播平台地址: {}", room.buffer()));
  return factory(ctx, room, std::move(opts));
}

}  // namespace skyvane::sites
