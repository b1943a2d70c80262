#include "live/fake_site.hpp"

#include <map>
#include <mutex>

namespace skyvane::testsupport {

namespace {

std::mutex g_mu;
std::map<std::string, std::unique_ptr<FakeSiteState>>& States() {
  static std::map<std::string, std::unique_ptr<FakeSiteState>> m;
  return m;
}

class FakeLive : public sites::Live {
 public:
  FakeLive(FakeSiteState* state, FakeSiteScript script) : state_(state), script_(std::move(script)) {}
  Result<sites::Info> GetInfo() override { return script_.info; }
  std::optional<sites::Info> CachedInfo() override { return script_.cached; }
  Result<std::vector<sites::StreamUrlInfo>> GetStreamInfos() override { return script_.infos; }
  Result<std::vector<boost::urls::url>> GetStreamUrls() override { return script_.urls; }
  void Close() override {
    std::lock_guard lock(g_mu);
    ++state_->closed;
  }

 private:
  FakeSiteState* state_;
  FakeSiteScript script_;
};

}  // namespace

FakeSiteState& FakeSite(const std::string& host, FakeSiteScript script) {
  std::lock_guard lock(g_mu);
  auto& slot = States()[host];
  if (!slot) {
    slot = std::make_unique<FakeSiteState>();
    FakeSiteState* state = slot.get();
    sites::RegisterSite(host, [state](const Context&, const boost::urls::url& room,
                                      sites::LiveOptions opts) -> Result<std::unique_ptr<sites::Live>> {
      std::lock_guard lock(g_mu);
      state->rooms.emplace_back(room.buffer());
      state->cookies.push_back(opts.cookie);
      if (state->script.create_error) return Fail(*state->script.create_error);
      ++state->created;
      return std::make_unique<FakeLive>(state, state->script);
    });
  }
  *slot = FakeSiteState{};
  slot->script = std::move(script);
  return *slot;
}

sites::StreamUrlInfo Desc(std::string url, std::string format, std::string codec, bool placeholder,
                          std::map<std::string, std::string> headers) {
  sites::StreamUrlInfo d;
  d.Url = boost::urls::url(url);
  d.Format = std::move(format);
  d.Codec = std::move(codec);
  d.IsPlaceHolder = placeholder;
  d.HeadersForDownloader = std::move(headers);
  return d;
}

}  // namespace skyvane::testsupport
