// Decoding and building the binary messages of the push connection. A received PushFrame of
// type "msg" carries a Response (gzip'd when its headers say so) holding Webcast messages;
// the client answers with "hb" heartbeats and, when the Response asks, an "ack".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "danmaku/douyin/webcast.pb.h"

namespace skyvane::danmaku::douyin {

struct DecodedFrame {
  pb::PushFrame frame;
  bool has_response = false;  // payload_type "msg" with a decodable Response
  pb::Response response;
};

// A frame that does not parse is an error; a frame of another type decodes without a
// Response. Only the payload, never the frame, is gzip'd.
Result<DecodedFrame> DecodeFrame(std::string_view data);

// True when the frame's headers name gzip compression ("compress_type": "gzip") or the
// payload encoding says so.
bool IsGzipped(const pb::PushFrame& frame);

std::string HeartbeatFrame();
// Acknowledges a Response: the frame's log id and the Response's internal_ext as payload.
std::string AckFrame(std::uint64_t log_id, std::string_view internal_ext);

}  // namespace skyvane::danmaku::douyin
