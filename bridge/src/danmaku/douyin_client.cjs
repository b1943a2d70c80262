'use strict';
// Douyin live chat over the Webcast push socket. Every binary message is a PushFrame; "msg"
// frames carry a gzip'd Response holding the room's messages, which we decode and emit as
// "chat", "gift", "like", "member" and "social". A Response asking for it is acknowledged
// with an "ack" frame carrying its internal ext; a "hb" frame goes out every 10 s.
//
// Events: open, chat, gift, like, member, social, error, close (once). The client never
// reconnects by itself: reconnecting is the caller's decision.

const EventEmitter = require('node:events');
const zlib = require('node:zlib');
const pb = require('../codec/protobuf.cjs');
const S = require('./douyin_proto.cjs');
const { pushUrl, localSigner } = require('./douyin_sign.cjs');
const { openSocket, every, sendQuietly, closeQuietly } = require('../net/socket.cjs');

const HEARTBEAT_MS = 10000;

// method name → [event, schema]
const KINDS = {
  WebcastChatMessage: ['chat', S.ChatMessage],
  WebcastGiftMessage: ['gift', S.GiftMessage],
  WebcastLikeMessage: ['like', S.LikeMessage],
  WebcastMemberMessage: ['member', S.MemberMessage],
  WebcastSocialMessage: ['social', S.SocialMessage],
};

// "ttwid=<value>" out of a cookie header, or ''.
function ttwidOnly(cookie) {
  const m = /(?:^|;\s*)ttwid=([^;]*)/.exec(cookie || '');
  return m ? 'ttwid=' + m[1] : '';
}

function isGzip(buf) {
  return buf.length > 2 && buf[0] === 0x1f && buf[1] === 0x8b;
}

class DouyinDanmakuClient extends EventEmitter {
  // api: douyin_api (the ttwid cookie); pushBase: the socket address without query;
  // sign: (stub) → signature, a signing service; by default the signature is made here.
  constructor(roomId, { cookie = '', api, pushBase, sign, heartbeatMs = HEARTBEAT_MS } = {}) {
    super();
    const id = String(roomId || '').trim();
    if (!/^\d+$/.test(id)) throw new Error('抖音直播间 ID 无效: ' + id);
    this.roomId = id;
    this.cookie = cookie;
    this.api = api;
    this.pushBase = pushBase;
    this.sign = sign || localSigner();
    this.heartbeatMs = heartbeatMs;
    this.ws = null;
    this.stopped = false;
    this.closed = false;
    this.stopBeat = () => {};
  }

  async connect() {
    const cookie = this.api ? await this.api.cookieWithTtwid(this.cookie) : this.cookie;
    if (this.stopped) return;
    const url = await pushUrl(this.roomId, { base: this.pushBase, sign: this.sign });
    const headers = { Origin: 'https://live.douyin.com', Referer: 'https://live.douyin.com/' };
    // Only the anonymous ttwid: live chat is reported to break under login cookies.
    const ttwid = ttwidOnly(cookie);
    if (ttwid) headers.Cookie = ttwid;
    const ws = await openSocket(url, { headers });
    if (this.stopped) return closeQuietly(ws);
    this.ws = ws;
    ws.on('message', (data) => this.onFrame(data));
    ws.on('error', (err) => this.emit('error', err));
    ws.on('close', () => this.finish());
    this.stopBeat = every(this.heartbeatMs, () => sendQuietly(ws, pb.encode({ payloadType: 'hb' }, S.PushFrame)));
    this.emit('open');
  }

  onFrame(data) {
    let frame;
    try {
      frame = pb.decode(data, S.PushFrame);
    } catch (err) {
      this.emit('error', new Error('抖音弹幕帧解析失败: ' + err.message));
      return;
    }
    if (frame.payloadType === 'close') return closeQuietly(this.ws);
    if (frame.payloadType !== 'msg' || !frame.payload) return;
    let res;
    try {
      const body = isGzip(frame.payload) ? zlib.gunzipSync(frame.payload) : frame.payload;
      res = pb.decode(body, S.Response);
    } catch (err) {
      this.emit('error', new Error('抖音弹幕消息解析失败: ' + err.message));
      return;
    }
    if (res.needAck) {
      const ack = { logId: frame.logId, payloadType: 'ack', payload: Buffer.from(res.internalExt || '', 'utf8') };
      sendQuietly(this.ws, pb.encode(ack, S.PushFrame));
    }
    for (const m of res.messages || []) this.dispatch(m);
  }

  dispatch(m) {
    const kind = KINDS[m.method];
    if (!kind || !m.payload) return;
    let msg;
    try {
      msg = pb.decode(m.payload, kind[1]);
    } catch {
      return; // one broken message must not cost the others
    }
    this.emit(kind[0], msg);
  }

  finish() {
    this.stopBeat();
    if (this.closed) return;
    this.closed = true;
    this.emit('close');
  }

  disconnect() {
    this.stopped = true;
    this.stopBeat();
    closeQuietly(this.ws);
  }
}

// The gift count a message stands for: its total when given, else the combo or repeat.
function giftTotal(msg) {
  return msg.totalCount || msg.comboCount || msg.repeatCount || 0;
}

module.exports = { DouyinDanmakuClient, giftTotal, ttwidOnly, KINDS };
