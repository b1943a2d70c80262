#include "hlsdl/load.hpp"

#include <charconv>
#include <utility>

#include "core/strings.hpp"

namespace skyvane::hlsdl {

namespace {

Result<std::vector<Segment>> Load(const Context& ctx, Downloader& dl, const std::string& url, int depth) {
  auto text = dl.fetchText(ctx, url);
  if (!text) return Fail(text.error());
  auto variants = parseVariants(splitLines(text->body), text->final_url);
  if (!variants) return Fail(variants.error());
  if (auto chosen = pickVariant(*variants)) {
    // A chain of masters pointing at masters (or at themselves) must end somewhere.
    if (depth >= kMaxMasterDepth) return Fail(Error::New("主播放列表嵌套层级过深，无法找到视频分片"));
    return Load(ctx, dl, (*variants)[*chosen].uri, depth + 1);
  }
  auto segments = parseMediaPlaylist(ctx, dl, text->body, text->final_url);
  if (!segments) return segments;
  // Without the end mark the list is a window that keeps moving: what it shows now is not
  // the programme, and a download of it would end at an arbitrary point.
  if (text->body.find("#EXT-X-ENDLIST") == std::string::npos) return Fail(Error::New(std::string(kLiveRefused)));
  return segments;
}

std::optional<std::uint64_t> ParseUint64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::vector<Segment>> loadMediaPlaylist(const Context& ctx, Downloader& dl, const std::string& url) {
  return Load(ctx, dl, url, 0);
}

Result<std::vector<Segment>> parseMediaPlaylist(const Context& ctx, Downloader& dl, std::string_view text,
                                                std::string_view base) {
  if (text.find("#EXTM3U") == std::string_view::npos) {
    return Fail(Error::New("该地址不是有效的 HLS(m3u8) 视频，无法下载"));
  }
  std::vector<Segment> segments;
  std::shared_ptr<const Segment> init;
  std::uint64_t seq = 0;
  bool encrypted = false;
  bool discontinuity = false;
  std::string key_uri, iv_text;
  for (const auto& raw : splitLines(text)) {
    std::string_view line = TrimSpace(raw);
    if (line == "#EXT-X-DISCONTINUITY") {
      discontinuity = true;
      continue;
    }
    if (line.starts_with("#EXT-X-MEDIA-SEQUENCE")) {
      constexpr std::string_view kTag = "#EXT-X-MEDIA-SEQUENCE:";
      if (line.starts_with(kTag)) {
        if (auto v = ParseUint64(TrimSpace(line.substr(kTag.size())))) seq = *v;
      }
      continue;
    }
    if (line.starts_with("#EXT-X-KEY")) {
      KeyAttrs attrs = parseKeyAttrs(line);
      if (attrs.method.empty() || attrs.method == "NONE") {
        encrypted = false;
      } else if (attrs.method == "AES-128") {
        encrypted = true;
      } else {
        return Fail(Errorf("该视频使用 {} 加密，暂不支持下载，请换一条播放线路", attrs.method));
      }
      key_uri = std::move(attrs.uri);
      iv_text = std::move(attrs.iv);
      continue;
    }
    if (line.starts_with("#EXT-X-MAP")) {
      // A part of a file (BYTERANGE) would need ranged requests; packagers seldom do it.
      if (line.find("BYTERANGE") != std::string_view::npos) {
        return Fail(Error::New("该视频的 fMP4 初始化分片只占文件的一部分（BYTERANGE），暂不支持下载，请换一条播放线路"));
      }
      constexpr std::string_view kTag = "#EXT-X-MAP:";
      KeyAttrs attrs = parseKeyAttrs(line.starts_with(kTag) ? line.substr(kTag.size()) : std::string_view{});
      if (attrs.uri.empty()) return Fail(Error::New("播放列表中的 fMP4 初始化分片没有地址"));
      auto section = std::make_shared<Segment>();
      section->uri = resolveURL(base, attrs.uri);
      section->seq = seq;
      if (encrypted) {
        auto key = dl.fetchKey(ctx, resolveURL(base, key_uri));
        if (!key) return Fail(key.error());
        section->key = *key;
        if (!iv_text.empty()) {
          auto iv = parseIV(iv_text);
          if (!iv) return Fail(iv.error());
          section->iv = *iv;
        }
      }
      init = std::move(section);
      continue;
    }
    if (line.empty() || line.starts_with("#")) continue;
    Segment seg;
    seg.init = init;
    seg.uri = resolveURL(base, line);
    seg.seq = seq;
    seg.discontinuity = std::exchange(discontinuity, false);
    if (encrypted) {
      auto key = dl.fetchKey(ctx, resolveURL(base, key_uri));
      if (!key) return Fail(key.error());
      seg.key = *key;
      if (!iv_text.empty()) {
        auto iv = parseIV(iv_text);
        if (!iv) return Fail(iv.error());
        seg.iv = *iv;
      }
    }
    segments.push_back(std::move(seg));
    ++seq;
  }
  return segments;
}

}  // namespace skyvane::hlsdl
