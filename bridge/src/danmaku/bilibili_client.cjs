'use strict';
// Bilibili live danmaku listener. It asks getDanmuInfo for a server and token (falling back
// to the public default server without a token), opens the socket with the caller's
// headers, authenticates (operation 7: uid, room id, protocol version 3, buvid, and the
// token as `key` when there is one) and,
// once the server accepts (operation 8, code 0), sends a heartbeat (operation 2) every
// 30 s. Message packets (operation 5, possibly zlib- or brotli-packed) are JSON commands.
//
// Events: open, message ({ cmd, body }), error, close (once).

const EventEmitter = require('node:events');
const packet = require('../codec/bilibili_packet.cjs');
const { openSocket, every, sendQuietly, closeQuietly } = require('../net/socket.cjs');

const DEFAULT_URL = 'wss://broadcastlv.chat.bilibili.com/sub';
const HEARTBEAT_MS = 30000;

// getDanmuInfo's answer → { token, url } (url empty when it names no server).
function parseDanmuInfo(body) {
  const data = (body && body.code === 0 && body.data) || {};
  const host = Array.isArray(data.host_list) ? data.host_list.find((h) => h && h.host) : null;
  const url = host ? 'wss://' + host.host + ':' + (host.wss_port || 443) + '/sub' : '';
  return { token: String(data.token || ''), url };
}

function cookieValue(cookie, name) {
  const m = new RegExp('(?:^|;\\s*)' + name + '=([^;]*)').exec(cookie || '');
  return m ? m[1] : '';
}

class BilibiliLiveListener extends EventEmitter {
  // headers: WebSocket request headers (User-Agent, Cookie); api: bilibili_api;
  // url: a fixed socket address (tests), skipping getDanmuInfo.
  constructor(roomId, { headers = {}, uid = 0, api, url, heartbeatMs = HEARTBEAT_MS } = {}) {
    super();
    const id = Number(roomId);
    if (!Number.isSafeInteger(id) || id <= 0) throw new Error('B站房间号无效: ' + roomId);
    this.roomId = id;
    this.headers = headers;
    this.uid = uid;
    this.api = api;
    this.url = url;
    this.heartbeatMs = heartbeatMs;
    this.ws = null;
    this.stopped = false;
    this.closed = false;
    this.stopBeat = () => {};
  }

  async server() {
    if (this.url) return { token: '', url: this.url };
    try {
      const info = parseDanmuInfo(await this.api.danmuInfo(this.roomId, this.headers.Cookie));
      return { token: info.token, url: info.url || DEFAULT_URL };
    } catch {
      return { token: '', url: DEFAULT_URL };
    }
  }

  async start() {
    const { token, url } = await this.server();
    if (this.stopped) return;
    const ws = await openSocket(url, { headers: { Origin: 'https://live.bilibili.com', ...this.headers } });
    if (this.stopped) return closeQuietly(ws);
    this.ws = ws;
    ws.on('message', (data) => this.onData(data));
    ws.on('error', (err) => this.emit('error', err));
    ws.on('close', () => this.finish());
    const auth = {
      // A uid without its token is refused by the server: anonymous unless both are there.
      uid: token ? this.uid : 0,
      roomid: this.roomId,
      protover: 3,
      buvid: cookieValue(this.headers.Cookie, 'buvid3'),
      platform: 'web',
      type: 2,
    };
    // Without a token the field is left out rather than sent empty.
    if (token) auth.key = token;
    ws.send(packet.encode(packet.OP.AUTH, auth));
  }

  onData(data) {
    let packets;
    try {
      packets = packet.decode(data);
    } catch (err) {
      this.emit('error', new Error('B站弹幕数据解压失败: ' + err.message));
      return;
    }
    for (const p of packets) {
      if (p.op === packet.OP.AUTH_REPLY) this.onAuth(p.body);
      else if (p.op === packet.OP.MESSAGE) this.onMessage(p.body);
    }
  }

  onAuth(body) {
    let code = -1;
    try {
      code = JSON.parse(body.toString('utf8')).code;
    } catch {
      // not JSON: refused
    }
    if (code !== 0) {
      this.emit('error', new Error('认证被拒绝 (code ' + code + ')'));
      closeQuietly(this.ws);
      return;
    }
    const ws = this.ws;
    this.stopBeat = every(this.heartbeatMs, () => sendQuietly(ws, packet.encode(packet.OP.HEARTBEAT, '[object Object]')));
    this.emit('open');
  }

  onMessage(body) {
    let msg;
    try {
      msg = JSON.parse(body.toString('utf8'));
    } catch {
      return;
    }
    if (!msg || typeof msg.cmd !== 'string') return;
    // Commands may carry options after a colon: "DANMU_MSG:4:0:2:2:2:0".
    this.emit('message', { cmd: msg.cmd.split(':')[0], body: msg });
  }

  finish() {
    this.stopBeat();
    if (this.closed) return;
    this.closed = true;
    this.emit('close');
  }

  close() {
    this.stopped = true;
    this.stopBeat();
    closeQuietly(this.ws);
  }
}

module.exports = { BilibiliLiveListener, parseDanmuInfo, DEFAULT_URL };
