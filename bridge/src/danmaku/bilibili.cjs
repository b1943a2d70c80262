'use strict';
// Bilibili danmaku for the bridge: the buvid3 device cookie first (the socket gives
// anonymous listeners little without it), with a login cookie the user's uid (the socket
// refuses a login cookie that authenticates as uid 0), then one listener per room; its
// commands are turned into bridge events.

const { BilibiliLiveListener } = require('./bilibili_client.cjs');
const { createBilibiliApi } = require('../providers/bilibili_api.cjs');
const { createHttp } = require('../net/http.cjs');
const { BROWSER_USER_AGENT, text, toNumber, msToSeconds, errorMessage } = require('../util.cjs');
const { oneLine } = require('./fields.cjs');

function withBuvid(auth, value) {
  if (auth.includes('buvid3')) return auth;
  return auth !== '' ? auth + '; buvid3=' + value : 'buvid3=' + value;
}

function at(list, ...path) {
  let cur = list;
  for (const k of path) {
    if (cur === null || cur === undefined) return undefined;
    cur = cur[k];
  }
  return cur;
}

// One command → a bridge event, or null for commands we pass over.
function toEvent(cmd, body) {
  const d = body.data || {};
  switch (cmd) {
    case 'DANMU_MSG': {
      const info = Array.isArray(body.info) ? body.info : [];
      const content = text(info[1]);
      if (oneLine(content).trim() === '') return null;
      return {
        type: 'chat',
        ts: msToSeconds(at(info, 0, 4)),
        user: text(at(info, 2, 1)),
        user_id: text(at(info, 2, 0)),
        avatar: text(at(info, 0, 15, 'user', 'base', 'face')),
        content,
      };
    }
    case 'SEND_GIFT':
      return {
        type: 'gift',
        ts: toNumber(d.timestamp),
        user: text(d.uname),
        user_id: text(d.uid),
        avatar: text(d.face),
        gift_name: text(d.giftName),
        count: toNumber(d.num),
      };
    case 'SUPER_CHAT_MESSAGE': {
      const u = d.user_info || {};
      return {
        type: 'super_chat',
        user: text(u.uname),
        user_id: text(d.uid),
        avatar: text(u.face),
        content: oneLine(d.message),
        count: toNumber(d.price),
      };
    }
    case 'GUARD_BUY':
      return {
        type: 'guard',
        user: text(d.username),
        user_id: text(d.uid),
        avatar: text(d.face),
        gift_name: text(d.gift_name) || '舰长',
        count: toNumber(d.guard_level),
      };
    default:
      return null;
  }
}

function wire(listener, sink) {
  listener.on('message', ({ cmd, body }) => {
    const ev = toEvent(cmd, body);
    if (ev) sink.event(ev);
  });
  listener.on('open', () => {
    sink.event({ type: 'system', message: 'B站弹幕上游连接已建立' });
    sink.opened();
  });
  listener.on('close', () => sink.close('B站弹幕连接已断开'));
  listener.on('error', (err) => {
    const msg = errorMessage(err);
    sink.event({ type: 'error', message: msg });
    sink.close('B站弹幕连接错误: ' + msg);
  });
}

// Options (tests): fetch, url (a fixed socket address).
function create({ fetch, url } = {}) {
  let api = null;
  return {
    connect(roomId, auth, sink) {
      if (!api) api = createBilibiliApi(createHttp({ fetch }));
      let stopped = false;
      let listener = null;
      (async () => {
        let cookie = auth || '';
        try {
          cookie = withBuvid(cookie, await api.buvid3());
        } catch (err) {
          sink.event({ type: 'error', message: errorMessage(err) });
        }
        let uid = 0;
        if (/(?:^|;\s*)SESSDATA=[^;]/.test(cookie)) {
          try {
            uid = await api.loginUid(cookie);
          } catch (err) {
            sink.event({ type: 'error', message: '查询B站登录用户失败: ' + errorMessage(err) });
          }
        }
        if (stopped) return;
        const headers = { 'User-Agent': BROWSER_USER_AGENT };
        if (cookie !== '') headers.Cookie = cookie;
        listener = new BilibiliLiveListener(roomId, { headers, uid, api, url });
        wire(listener, sink);
        await listener.start();
      })().catch((err) => sink.close('启动B站弹幕监听失败: ' + errorMessage(err)));
      return {
        stop() {
          stopped = true;
          if (listener) listener.close();
        },
      };
    },
  };
}

module.exports = { ...create(), create, toEvent, withBuvid };
