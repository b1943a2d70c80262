#include "live/platform_parsers.hpp"

#include <mutex>

#include "live/hosts.hpp"
#include "live/registry.hpp"

namespace skyvane::live {

namespace {

std::string S(std::string_view v) { return std::string(v); }
std::string Https(std::string_view host) { return "https://" + std::string(host); }

bridgeChainParser::Options Qualities(json::value od, json::value bd, json::value uhd, json::value hd, json::value sd,
                                     std::optional<json::value> ld) {
  bridgeChainParser::Options o;
  o.qualityMap = {{"OD", od}, {"BD", bd}, {"UHD", uhd}, {"HD", hd}, {"SD", sd}};
  if (ld) o.qualityMap["LD"] = *ld;
  return o;
}

bridgeChainParser Bilibili(BridgeCaller call) {
  auto o = Qualities(10000, 10000, 400, 250, 150, 80);
  o.bareURLPrefix = Https(hosts::kBilibiliLive) + "/";
  return {siteAdapter("bilibili", S(hosts::kBilibiliLive), Https(hosts::kBilibiliLive)), std::move(o),
          std::move(call)};
}

bridgeChainParser Douyu(BridgeCaller call) {
  auto o = Qualities(0, 0, 2, 2, 3, 4);
  o.bareIDUsable = true;
  return {siteAdapter("douyu", S(hosts::kDouyuDomain), Https(hosts::kDouyuWeb), {S(hosts::kDouyuLegacyDomain)}),
          std::move(o), std::move(call)};
}

bridgeChainParser Huya(BridgeCaller call) {
  auto o = Qualities(0, 0, 20000, 14100, 14000, std::nullopt);
  o.bareIDUsable = true;
  return {siteAdapter("huya", S(hosts::kHuyaDomain), Https(hosts::kHuyaWeb)), std::move(o), std::move(call)};
}

}  // namespace

BilibiliParser::BilibiliParser(BridgeCaller call) : forwardingParser(Bilibili(std::move(call))) {}
DouyuParser::DouyuParser(BridgeCaller call) : forwardingParser(Douyu(std::move(call))) {}
HuyaParser::HuyaParser(BridgeCaller call) : forwardingParser(Huya(std::move(call))) {}

AcfunParser::AcfunParser() : forwardingParser(siteAdapter("acfun", S(hosts::kAcfunLive), Https(hosts::kAcfunLive))) {}
YYParser::YYParser() : forwardingParser(siteAdapter("yy", S(hosts::kYYDomain), Https(hosts::kYYWeb))) {}
MissevanParser::MissevanParser()
    : forwardingParser(siteAdapter("missevan", S(hosts::kMissevanFM), Https(hosts::kMissevanFM))) {}
HongdoufmParser::HongdoufmParser()
    : forwardingParser(siteAdapter("hongdoufm", S(hosts::kHongdouDomain), Https(hosts::kHongdouWeb),
                                   {S(hosts::kHongdouSisterDomain), S(hosts::kKilakilaLive)})) {}

void RegisterBuiltinParsers(Registry& r, const BuiltinParserOptions& opts) {
  static std::once_flag sites_once;
  std::call_once(sites_once, [] { sites::RegisterBuiltinSites(); });
  r.Register(std::make_shared<BilibiliParser>());
  r.Register(std::make_shared<DouyuParser>());
  r.Register(std::make_shared<HuyaParser>());
  r.Register(std::make_shared<AcfunParser>());
  r.Register(std::make_shared<YYParser>());
  r.Register(std::make_shared<MissevanParser>());
  r.Register(std::make_shared<HongdoufmParser>());
  r.Register(std::make_shared<DouyinParser>(DefaultBridgeCaller(), douyinSSRParser(), opts.douyin_links));
  r.Register(std::make_shared<XhsParser>());
}

}  // namespace skyvane::live
