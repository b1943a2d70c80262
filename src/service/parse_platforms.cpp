#include "service/parse_platforms.hpp"

#include "shortvideo/parser.hpp"

namespace skyvane::service {

const std::vector<model::Platform>& ShortVideoPlatforms() {
  // Domains are the hosts (or trailing parts of them) under which each platform publishes
  // its share and web links; they match the share-link parser's own host lists.
  static const std::vector<model::Platform> kPlatforms = {
      {"douyin", "抖音", true, true, false, {"v.douyin.com", "www.iesdouyin.com", "www.douyin.com"}},
      {"kuaishou", "快手", true, true, false, {"kuaishou.com", "chenzhongtech.com"}},
      {"redbook", "小红书", true, true, true, {"xhslink.com", "xiaohongshu.com", "xhs.cn"}},
      {"pipixia", "皮皮虾", true, true, false, {"h5.pipix.com"}},
      {"weibo", "微博", true, true, false, {"weibo.com"}},
      {"huoshan", "火山短视频", true, false, false, {"share.huoshan.com"}},
      {"pipigaoxiao", "皮皮搞笑", true, false, false, {"h5.pipigx.com"}},
      {"weishi", "微视短视频", true, false, false, {"isee.weishi.qq.com"}},
      {"xigua", "西瓜视频", true, false, false, {"ixigua.com"}},
      {"zuiyou", "最右", true, false, false, {"share.xiaochuankeji.cn"}},
      {"lishipin", "梨视频", true, false, false, {"pearvideo.com"}},
      {"quanmin", "度小视(原全民)", true, false, false, {"xspshare.baidu.com"}},
      {"doupai", "逗拍", true, false, false, {"doupai.cc"}},
      {"lvzhou", "绿洲", true, false, false, {"oasis.weibo.cn"}},
      {"quanminkge", "全民K歌", true, false, false, {"kg.qq.com"}},
      {"sixroom", "6间房", true, false, false, {"6.cn"}},
      {"meipai", "美拍", true, false, false, {"meipai.com"}},
      {"xinpianchang", "新片场", true, false, false, {"xinpianchang.com"}},
      {"haokan", "好看视频", true, false, false, {"haokan.baidu.com", "haokan.hao123.com"}},
      {"huya", "虎牙", true, false, false, {"v.huya.com"}},
      {"acfun", "AcFun", true, false, false, {"acfun.cn"}},
      {"cctv", "央视网", true, false, false, {"cctv.com", "cctv.cn"}},
      {"bilibili", "哔哩哔哩", true, false, false, {"bilibili.com", "b23.tv"}},
      {"qqvideo", "腾讯视频", true, false, false, {"v.qq.com"}},
      {"sohu", "搜狐视频", true, false, false, {"tv.sohu.com", "my.tv.sohu.com"}},
      {"twitter", "X(Twitter)", true, false, false, {"x.com", "twitter.com", "t.co"}},
  };
  return kPlatforms;
}

const model::Platform* PlatformBySource(std::string_view source) {
  for (const auto& p : ShortVideoPlatforms()) {
    if (p.Source == source) return &p;
  }
  return nullptr;
}

const model::Platform* matchPlatform(std::string_view link) {
  for (const auto& p : ShortVideoPlatforms()) {
    for (const auto& d : p.Domains) {
      if (link.find(d) != std::string_view::npos) return &p;
    }
  }
  // Hosts a platform uses besides its listed domains (m.weibo.cn, kg2.qq.com, …): the row of
  // the module that takes the link.
  if (const shortvideo::Module* m = shortvideo::ModuleForURL(link)) return PlatformBySource(m->source);
  return nullptr;
}

}  // namespace skyvane::service
