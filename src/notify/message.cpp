/*
 * Turns a notification event into readable text and into webhook JSON. Compose picks a title and
 * body by event name; the notifier's Send then hands that message, with the same event, to
 * WebhookPayload, which copies the text and adds the raw fields. Text fields left empty on the
 * event are mostly skipped, by Line in the body and by put in the JSON. No state is kept here
 * between calls, so the notifier can compose an event once for its history and again for each
 * channel.
 */
#include "notify/message.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::notify {

namespace {

std::string Who(const model::NotifyEvent& ev) {
  if (!ev.Anchor.empty()) return ev.Anchor;
  if (!ev.RoomURL.empty()) return ev.RoomURL;
  return "直播间";
}

// The newline goes before a line, and only when the body already has text, so skipped values leave
// no blank lines and the body never ends in a break.
void Line(std::string& body, std::string_view label, const std::string& value) {
  if (value.empty()) return;
  if (!body.empty()) body.push_back('\n');
  body.append(label).append(value);
}

}  // namespace

// The qualifier matters: an unqualified call would find this function itself and recurse.
std::string HumanSize(std::int64_t bytes) { return skyvane::HumanSize(bytes); }

// Minutes appear from 60 seconds up, even when zero after whole hours: 3605 gives "1小时0分5秒", 59
// gives "59秒". Negative input counts as 0.
std::string HumanDuration(std::int64_t s) {
  if (s < 0) s = 0;
  std::string out;
  if (s >= 3600) out += fmt::format("{}小时", s / 3600);
  if (s >= 60) out += fmt::format("{}分", (s % 3600) / 60);
  out += fmt::format("{}秒", s % 60);
  return out;
}

Message Compose(const model::NotifyEvent& ev) {
  Message m;
  std::string& b = m.Body;
  const std::string& e = ev.Event;
  if (e == model::kEventLiveStart) {
    m.Title = Who(ev) + " 开播了";
    Line(b, "标题: ", ev.RoomTitle);
    Line(b, "平台: ", ev.Platform);
    Line(b, "直播间: ", ev.RoomURL);
  } else if (e == model::kEventLiveEnd) {
    m.Title = Who(ev) + " 下播了";
    std::int64_t size = 0, dur = 0;
    for (const auto& s : ev.Segments) {
      size += s.Size;
      dur += s.DurationSeconds;
    }
    if (ev.Segments.empty()) {
      Line(b, "", "本场没有录制内容");
    } else {
      Line(b, "", fmt::format("本场录制 {} 个分段，共 {}，{}", ev.Segments.size(), HumanDuration(dur), HumanSize(size)));
      Line(b, "保存位置: ", ev.Dir);
      for (const auto& s : ev.Segments) Line(b, "· ", fmt::format("{} ({})", s.Path, HumanSize(s.Size)));
    }
    Line(b, "直播间: ", ev.RoomURL);
  } else if (e == model::kEventRecordError) {
    m.Title = Who(ev) + " 录制出错";
    Line(b, "错误: ", ev.Error);
    Line(b, "直播间: ", ev.RoomURL);
  } else if (e == model::kEventDiskLow) {
    m.Title = fmt::format("录制磁盘空间不足（剩余 {}）", HumanSize(ev.FreeBytes));
    Line(b, "", fmt::format("剩余 {}，至少需要 {}", HumanSize(ev.FreeBytes), HumanSize(ev.MinFreeBytes)));
    Line(b, "", "进行中的录制已停止，空间恢复前不会开始新的录制；请清理旧录制或调低 record.min_free_mb");
    Line(b, "录制目录: ", ev.Dir);
  } else if (e == model::kEventConvertDone) {
    m.Title = "视频转换完成";
    Line(b, "文件: ", ev.File);
  } else if (e == model::kEventConvertError) {
    m.Title = "视频转换失败";
    Line(b, "文件: ", ev.File);
    Line(b, "错误: ", ev.Error);
  } else if (e == model::kEventBurnDone) {
    m.Title = "弹幕烧录完成";
    Line(b, "文件: ", ev.File);
  } else if (e == model::kEventBurnError) {
    m.Title = "弹幕烧录失败";
    Line(b, "文件: ", ev.File);
    Line(b, "错误: ", ev.Error);
  } else if (e == model::kEventDanmakuError) {
    m.Title = Who(ev) + " 弹幕采集已停止";
    Line(b, "错误: ", ev.Error);
    Line(b, "直播间: ", ev.RoomURL);
  } else {
    // Reached by every event name not matched above, not just the test event, so a new event needs
    // its own branch.
    m.Title = "Skyvane 测试通知";
    b = "这是一条测试通知，收到即表示该渠道配置正确。";
  }
  // Happens when every optional line was skipped, such as a finished conversion with no file name;
  // the body then repeats the title.
  if (b.empty()) b = m.Title;
  return m;
}

json::object WebhookPayload(const model::NotifyEvent& ev, const Message& m) {
  json::object o;
  o["event"] = ev.Event;
  o["title"] = m.Title;
  o["body"] = m.Body;
  o["time"] = FormatRFC3339Nano(ev.Time);
  auto put = [&](std::string_view key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  put("task_id", ev.TaskID);
  put("platform", ev.Platform);
  put("room_url", ev.RoomURL);
  put("anchor", ev.Anchor);
  put("room_title", ev.RoomTitle);
  put("cover", ev.Cover);
  // The totals are written only along with segments, so a receiver must not expect zeros for a
  // session that recorded nothing.
  if (!ev.Segments.empty()) {
    json::array segs;
    std::int64_t size = 0, dur = 0;
    for (const auto& s : ev.Segments) {
      segs.push_back(json::object{{"path", s.Path}, {"size", s.Size}, {"duration", s.DurationSeconds}});
      size += s.Size;
      dur += s.DurationSeconds;
    }
    o["segments"] = std::move(segs);
    o["total_size"] = size;
    o["total_duration"] = dur;
  }
  put("dir", ev.Dir);
  put("file", ev.File);
  put("error", ev.Error);
  // Tied to the event, not to the values, so a completely full disk still reports free_bytes as 0.
  if (ev.Event == model::kEventDiskLow) {
    o["free_bytes"] = ev.FreeBytes;
    o["min_free_bytes"] = ev.MinFreeBytes;
  }
  return o;
}

}  // namespace skyvane::notify
