'use strict';
// The parts of Douyin's Webcast protobuf schema that the danmaku client reads or writes,
// as schemas for codec/protobuf.cjs (field numbers as the web client uses them; only the
// fields we need are listed, the rest are skipped).

const Image = {
  1: ['urlList', 'string', null, true],
  2: ['uri', 'string'],
};

// Background and icon are image records, not text.
const NobleLevelInfo = {
  1: ['nobleBackground', 'message', Image],
  2: ['nobleLevel', 'uint'],
  3: ['nobleIcon', 'message', Image],
  4: ['nobleName', 'string'],
};

const UserVipInfo = {
  1: ['vipLevel', 'uint'],
  2: ['vipLevelName', 'string'],
  3: ['status', 'uint'],
};

const User = {
  1: ['id', 'id'],
  2: ['shortId', 'id'],
  3: ['nickname', 'string'],
  4: ['gender', 'uint'],
  6: ['level', 'uint'],
  9: ['avatarThumb', 'message', Image],
  38: ['displayId', 'string'],
  46: ['secUid', 'string'],
  50: ['nobleInfo', 'message', NobleLevelInfo],
  59: ['userVipInfo', 'message', UserVipInfo],
  1028: ['idStr', 'string'],
};

const Common = {
  1: ['method', 'string'],
  2: ['msgId', 'id'],
  3: ['roomId', 'id'],
  4: ['createTime', 'uint'],
};

const Text = {
  1: ['key', 'string'],
  2: ['defaultPattern', 'string'],
};

const ChatMessage = {
  1: ['common', 'message', Common],
  2: ['user', 'message', User],
  3: ['content', 'string'],
};

const GiftStruct = {
  2: ['describe', 'string'],
  5: ['id', 'id'],
  12: ['diamondCount', 'uint'],
  16: ['name', 'string'],
};

const GiftMessage = {
  1: ['common', 'message', Common],
  2: ['giftId', 'id'],
  4: ['groupCount', 'uint'],
  5: ['repeatCount', 'uint'],
  6: ['comboCount', 'uint'],
  7: ['user', 'message', User],
  15: ['gift', 'message', GiftStruct],
  29: ['totalCount', 'uint'],
};

const LikeMessage = {
  1: ['common', 'message', Common],
  2: ['count', 'uint'],
  3: ['total', 'uint'],
  5: ['user', 'message', User],
};

const MemberMessage = {
  1: ['common', 'message', Common],
  2: ['user', 'message', User],
  3: ['memberCount', 'uint'],
  10: ['action', 'uint'],
  11: ['actionDescription', 'string'],
  14: ['popStr', 'string'],
  18: ['anchorDisplayText', 'message', Text],
};

const SocialMessage = {
  1: ['common', 'message', Common],
  2: ['user', 'message', User],
  3: ['shareType', 'uint'],
  4: ['action', 'uint'],
  6: ['followCount', 'uint'],
};

// One message of a push: its method name says how to decode the payload.
const Message = {
  1: ['method', 'string'],
  2: ['payload', 'bytes'],
  3: ['msgId', 'id'],
  4: ['msgType', 'uint'],
};

// The payload of a "msg" frame (gzip'd).
const Response = {
  1: ['messages', 'message', Message, true],
  2: ['cursor', 'string'],
  3: ['fetchInterval', 'uint'],
  4: ['now', 'uint'],
  5: ['internalExt', 'string'],
  8: ['heartbeatDuration', 'uint'],
  9: ['needAck', 'bool'],
};

const HeaderEntry = {
  1: ['key', 'string'],
  2: ['value', 'string'],
};

// What travels in each WebSocket binary message, both ways.
const PushFrame = {
  1: ['seqId', 'id'],
  2: ['logId', 'id'],
  3: ['service', 'uint'],
  4: ['method', 'uint'],
  5: ['headers', 'message', HeaderEntry, true],
  6: ['payloadEncoding', 'string'],
  7: ['payloadType', 'string'],
  8: ['payload', 'bytes'],
};

module.exports = {
  Image,
  NobleLevelInfo,
  UserVipInfo,
  User,
  Common,
  Text,
  ChatMessage,
  GiftStruct,
  GiftMessage,
  LikeMessage,
  MemberMessage,
  SocialMessage,
  Message,
  Response,
  PushFrame,
};
