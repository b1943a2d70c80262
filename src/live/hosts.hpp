// Public host names of the live platforms: what parsers accept, where addresses are rewritten
// to, and what stream hosts are told as Referer. Kept in one place so the platform table,
// the acceptance tests and the resolver library agree.
#pragma once

#include <string_view>

namespace skyvane::live::hosts {

inline constexpr std::string_view kBilibiliLive = "live.bilibili.com";
inline constexpr std::string_view kDouyuDomain = "douyu.com";
inline constexpr std::string_view kDouyuWeb = "www.douyu.com";
// Douyu's former domain: old room addresses use it.
inline constexpr std::string_view kDouyuLegacyDomain = "douyutv.com";
inline constexpr std::string_view kHuyaDomain = "huya.com";
inline constexpr std::string_view kHuyaWeb = "www.huya.com";
inline constexpr std::string_view kAcfunLive = "live.acfun.cn";
inline constexpr std::string_view kYYDomain = "yy.com";
inline constexpr std::string_view kYYWeb = "www.yy.com";
inline constexpr std::string_view kMissevanFM = "fm.missevan.com";
inline constexpr std::string_view kHongdouDomain = "hongdoufm.com";
inline constexpr std::string_view kHongdouWeb = "www.hongdoufm.com";
// Hongdou's second domain could not be confirmed from here; adjust it (and its live host)
// together with the resolver library's Hongdou module if the site uses another.
inline constexpr std::string_view kHongdouSisterDomain = "hongdoufm.cn";
inline constexpr std::string_view kHongdouSisterLive = "live.hongdoufm.cn";
inline constexpr std::string_view kKilakilaDomain = "kilakila.cn";
inline constexpr std::string_view kKilakilaLive = "live.kilakila.cn";
inline constexpr std::string_view kDouyinLive = "live.douyin.com";
inline constexpr std::string_view kXhsWeb = "www.xiaohongshu.com";
inline constexpr std::string_view kXhsDomain = "xiaohongshu.com";
inline constexpr std::string_view kXhsShortLink = "xhslink.com";

// https://live.douyin.com/ — a room page is this followed by the room id.
inline constexpr std::string_view kDouyinLiveRoot = "https://live.douyin.com/";
inline constexpr std::string_view kXhsWebRoot = "https://www.xiaohongshu.com/";

}  // namespace skyvane::live::hosts
