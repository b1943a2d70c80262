'use strict';
// Huya danmaku over its TARS WebSocket. Each socket message is a WebSocketCommand
// { 0: iCmdType, 1: vData }. On open we announce ourselves the way the web player does:
// the WUP calls getLivingInfo and doLaunch (command 3), then register for the anchor's
// groups "live:<uid>" and "chat:<uid>" (command 16, WSRegisterGroupReq { 0: vGroupId,
// 1: sToken }); a heartbeat (command 5) goes every 30 s and the WUP OnUserHeartBeat every
// 60 s. We read pushes: command 7 (WSPushMessage { 1: iUri, 2: sMsg }) and command 22
// (WSPushMessage_V2 { 1: [WSMsgItem { 0: iUri, 1: sMsg }] }). Payloads read: iUri 1400
// (MessageNotice, a chat) and 6501 (SendItemSubBroadcastPacket, a gift).
//
// A WUP call is a TARS RequestPacket (version 3: { 1: 3, 4: request id, 5: servant,
// 6: function, 7: map { "tReq": the argument struct at tag 0 } }). Servants, functions and
// the argument layouts below follow the public description of the web player's TARS
// definitions; Huya could not be asked from here, and its answers (command 4) are not read.
//
// Events: connect, message ({ type: 'chat'|'gift', from: { name, rid }, content | name,
// count, time }), error, close (once).

const EventEmitter = require('node:events');
const { decodeStruct, tars } = require('../codec/tars.cjs');
const { openSocket, every, sendQuietly, closeQuietly } = require('../net/socket.cjs');

const DEFAULT_URL = 'wss://cdnws.api.huya.com/';
const HEARTBEAT_MS = 30000;
const USER_HEARTBEAT_MS = 60000;
const CMD = { WUP_REQ: 3, WUP_RSP: 4, HEARTBEAT: 5, PUSH: 7, REGISTER_GROUP: 16, PUSH_V2: 22 };
// Where each WUP function lives.
const WUP = {
  getLivingInfo: 'huyaliveui',
  doLaunch: 'liveui',
  OnUserHeartBeat: 'onlineui',
};
// The player's self-description inside UserId (anonymous viewer: uid 0, no token).
const HUYA_UA = 'webh5&2.0.0&websocket';
const URI = { CHAT: 1400, GIFT: 6501 };

function command(type, data) {
  return tars((w) => {
    w.int(0, type);
    if (data) w.bytes(1, data);
  });
}

// UserId { 0: lUid, 1: sGuid, 2: sToken, 3: sHuYaUA, 4: sCookie, 5: iTokenType }
function userId(w, tag) {
  w.struct(tag, (u) => {
    u.int(0, 0);
    u.string(1, '');
    u.string(2, '');
    u.string(3, HUYA_UA);
    u.string(4, '');
    u.int(5, 0);
  });
}

// The argument of each WUP function for an anchor.
const WUP_ARGS = {
  // GetLivingInfoReq { 0: tId, 1: lTopSid, 2: lSubSid, 3: lPresenterUid, 4: sTraceSource, 5: sPassword }
  getLivingInfo: (uid) => (w) => {
    userId(w, 0);
    w.int(1, 0);
    w.int(2, 0);
    w.int(3, BigInt(uid));
    w.string(4, '');
    w.string(5, '');
  },
  // LiveLaunchReq { 0: tId, 1: tLiveUB (empty), 2: bSupportDomain }
  doLaunch: () => (w) => {
    userId(w, 0);
    w.struct(1, () => {});
    w.bool(2, true);
  },
  // UserHeartBeatReq { 0: tId, 1: lTid, 2: lSid, 4: lPid (the anchor), 5: bWatchVideo, 6: eLineType, 7: iFps }
  OnUserHeartBeat: (uid) => (w) => {
    userId(w, 0);
    w.int(1, 0);
    w.int(2, 0);
    w.int(4, BigInt(uid));
    w.bool(5, true);
    w.int(6, 1);
    w.int(7, 0);
  },
};

// One WUP call as a socket command.
function wupCall(func, uid, requestId) {
  const arg = tars((w) => w.struct(0, WUP_ARGS[func](uid)));
  const packet = tars((w) => {
    w.int(1, 3);
    w.int(2, 0);
    w.int(3, 0);
    w.int(4, requestId);
    w.string(5, WUP[func]);
    w.string(6, func);
    w.bytes(7, tars((m) => m.map(0, { tReq: arg })));
    w.int(8, 0);
    w.map(9, {});
    w.map(10, {});
  });
  return command(CMD.WUP_REQ, packet);
}

function registerGroups(uid) {
  return command(
    CMD.REGISTER_GROUP,
    tars((w) => {
      w.stringList(0, ['live:' + uid, 'chat:' + uid]);
      w.string(1, '');
    }),
  );
}

// A pushed payload by its uri → message, or null.
function readPayload(uri, buf, now) {
  if (!Buffer.isBuffer(buf) || (uri !== URI.CHAT && uri !== URI.GIFT)) return null;
  const m = decodeStruct(buf);
  if (uri === URI.CHAT) {
    const sender = m.get(0) instanceof Map ? m.get(0) : new Map();
    return { type: 'chat', from: { name: sender.get(2) || '', rid: sender.get(0) || 0 }, content: m.get(3) || '', time: now };
  }
  if (uri === URI.GIFT) {
    const item = m.get(0) || 0;
    return {
      type: 'gift',
      from: { name: m.get(6) || '', rid: m.get(4) || 0 },
      // The packet carries only the item's number; Huya names gifts in a separate catalogue.
      name: '礼物#' + item,
      itemId: item,
      count: m.get(2) || 0,
      time: now,
    };
  }
  return null;
}

// The messages of one socket message.
function decodeCommand(buf, now = Date.now()) {
  const cmd = decodeStruct(buf);
  const type = cmd.get(0);
  const data = cmd.get(1);
  if (!Buffer.isBuffer(data)) return [];
  const push = decodeStruct(data);
  const items = [];
  if (type === CMD.PUSH) items.push([push.get(1), push.get(2)]);
  else if (type === CMD.PUSH_V2) for (const it of push.get(1) || []) if (it instanceof Map) items.push([it.get(0), it.get(1)]);
  const out = [];
  for (const [uri, payload] of items) {
    const msg = readPayload(uri, payload, now);
    if (msg) out.push(msg);
  }
  return out;
}

class HuyaDanmakuClient extends EventEmitter {
  // api: huya_api (to find the anchor's uid); presenterUid skips that lookup.
  constructor(roomId, { api, url = DEFAULT_URL, presenterUid, heartbeatMs = HEARTBEAT_MS, userHeartbeatMs = USER_HEARTBEAT_MS } = {}) {
    super();
    this.roomId = String(roomId || '').trim();
    if (this.roomId === '') throw new Error('虎牙房间号为空');
    this.api = api;
    this.url = url;
    this.presenterUid = presenterUid;
    this.heartbeatMs = heartbeatMs;
    this.userHeartbeatMs = userHeartbeatMs;
    this.requestId = 0;
    this.ws = null;
    this.stopped = false;
    this.closed = false;
    this.stopBeat = () => {};
  }

  // The anchor's uid as decimal text, checked before any socket is opened: it goes into the
  // WUP calls as a 64-bit integer (BigInt, so ids above 2^53 keep every digit).
  async anchorUid() {
    let uid = this.presenterUid;
    if (!uid) {
      const body = await this.api.profileRoom(this.roomId);
      uid = body && body.data && body.data.profileInfo && body.data.profileInfo.uid;
      if (!uid) throw new Error('虎牙直播间不存在或未返回主播 ID');
    }
    const text = String(uid);
    if (!/^\d+$/.test(text) || BigInt(text) > 0x7fffffffffffffffn) throw new Error('虎牙主播 ID 无效: ' + text.slice(0, 40));
    return text;
  }

  async start() {
    const uid = await this.anchorUid();
    if (this.stopped) return;
    const ws = await openSocket(this.url);
    if (this.stopped) return closeQuietly(ws);
    this.ws = ws;
    ws.on('message', (data) => {
      let msgs;
      try {
        msgs = decodeCommand(data);
      } catch (err) {
        this.emit('error', new Error('虎牙弹幕解析失败: ' + err.message));
        return;
      }
      for (const m of msgs) this.emit('message', m);
    });
    ws.on('error', (err) => this.emit('error', err));
    ws.on('close', () => this.finish());
    ws.send(wupCall('getLivingInfo', uid, ++this.requestId));
    ws.send(wupCall('doLaunch', uid, ++this.requestId));
    ws.send(registerGroups(uid));
    const stopBeat = every(this.heartbeatMs, () => sendQuietly(ws, command(CMD.HEARTBEAT)));
    const stopUserBeat = every(this.userHeartbeatMs, () => sendQuietly(ws, wupCall('OnUserHeartBeat', uid, ++this.requestId)));
    this.stopBeat = () => {
      stopBeat();
      stopUserBeat();
    };
    this.emit('connect');
  }

  finish() {
    this.stopBeat();
    if (this.closed) return;
    this.closed = true;
    this.emit('close');
  }

  stop() {
    this.stopped = true;
    this.stopBeat();
    closeQuietly(this.ws);
  }
}

module.exports = { HuyaDanmakuClient, decodeCommand, registerGroups, wupCall, command, CMD, URI, WUP, DEFAULT_URL };
