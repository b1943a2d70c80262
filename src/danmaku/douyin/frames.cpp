#include "danmaku/douyin/frames.hpp"

#include "danmaku/douyin/gzip.hpp"

namespace skyvane::danmaku::douyin {

bool IsGzipped(const pb::PushFrame& frame) {
  if (frame.payload_encoding() == "gzip") return true;
  for (const auto& h : frame.headers_list()) {
    if (h.key() == "compress_type" && h.value() == "gzip") return true;
  }
  return false;
}

Result<DecodedFrame> DecodeFrame(std::string_view data) {
  DecodedFrame out;
  if (!out.frame.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    return Fail(Error::New("抖音推送帧解析失败"));
  }
  if (out.frame.payload_type() != "msg") return out;
  std::string plain;
  const std::string* payload = &out.frame.payload();
  if (IsGzipped(out.frame)) {
    auto unzipped = Gunzip(out.frame.payload());
    if (!unzipped) return Fail(Error::WrapPrefix("抖音推送帧解压失败: ", unzipped.error()));
    plain = std::move(*unzipped);
    payload = &plain;
  }
  if (!out.response.ParseFromString(*payload)) return Fail(Error::New("抖音推送消息解析失败"));
  out.has_response = true;
  return out;
}

std::string HeartbeatFrame() {
  pb::PushFrame f;
  f.set_payload_type("hb");
  return f.SerializeAsString();
}

std::string AckFrame(std::uint64_t log_id, std::string_view internal_ext) {
  pb::PushFrame f;
  f.set_log_id(log_id);
  f.set_payload_type("ack");
  f.set_payload(std::string(internal_ext));
  return f.SerializeAsString();
}

}  // namespace skyvane::danmaku::douyin
