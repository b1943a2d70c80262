'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const bilibili = require('../src/danmaku/bilibili.cjs');
const { parseDanmuInfo, BilibiliLiveListener } = require('../src/danmaku/bilibili_client.cjs');
const packet = require('../src/codec/bilibili_packet.cjs');
const { BROWSER_USER_AGENT } = require('../src/util.cjs');
const { startBilibiliLive } = require('./fakes/bilibili_live.cjs');
const { recordingSink } = require('./fakes/sink.cjs');
const { routeFetch } = require('./fakes/fetch.cjs');

// A fake of the device-cookie endpoint: answers with `reply` and counts calls.
function spiFetch(reply = { status: 200, body: { code: 0, data: { b_3: 'BUVID-1', b_4: 'x' } } }) {
  const f = async (url) => {
    f.calls.push(url);
    if (reply.throws) throw new Error(reply.throws);
    return new Response(JSON.stringify(reply.body), { status: reply.status });
  };
  f.calls = [];
  return f;
}

async function open(t, { auth = '', fetch = spiFetch(), server } = {}) {
  const srv = server || (await startBilibiliLive());
  t.after(() => srv.close());
  const sink = recordingSink();
  const conn = bilibili.create({ fetch, url: srv.url }).connect('21452505', auth, sink);
  return { server: srv, sink, conn, fetch };
}

const danmu = (text, extra = {}) => ({
  cmd: 'DANMU_MSG:4:0:2:2:2:0',
  info: [[0, 1, 25, 16777215, 1700000000123, 0, 0, '', 0, 0, 0, '', 0, '{}', '{}', { user: { base: { face: 'https://i0.example/f.jpg' } } }], text, [777, '路人甲', 0]],
  ...extra,
});

test('bilibili: commands become bridge events, packed or plain', async (t) => {
  const { server, sink } = await open(t);
  await sink.until(() => sink.openedCount === 1);
  const cases = [
    { ver: packet.VER.JSON, cmd: danmu('第一条'), want: { type: 'chat', ts: 1700000000, user: '路人甲', user_id: '777', avatar: 'https://i0.example/f.jpg', content: '第一条' } },
    { ver: packet.VER.ZLIB, cmd: danmu('\r\n\n'), want: null },
    {
      ver: packet.VER.BROTLI,
      cmd: { cmd: 'SEND_GIFT', data: { uname: '送礼人', uid: 5, face: 'f', giftName: '辣条', num: '3', timestamp: 1700000100 } },
      want: { type: 'gift', ts: 1700000100, user: '送礼人', user_id: '5', avatar: 'f', gift_name: '辣条', count: 3 },
    },
    {
      ver: packet.VER.ZLIB,
      cmd: { cmd: 'SUPER_CHAT_MESSAGE', data: { uid: 6, message: '多\r\n行', price: 30, user_info: { uname: 'SC', face: 'g' } } },
      want: { type: 'super_chat', user: 'SC', user_id: '6', avatar: 'g', content: '多行', count: 30 },
    },
    { ver: packet.VER.JSON, cmd: { cmd: 'GUARD_BUY', data: { uid: 7, username: '舰长A', guard_level: 3 } }, want: { type: 'guard', user: '舰长A', user_id: '7', gift_name: '舰长', count: 3 } },
    { ver: packet.VER.JSON, cmd: { cmd: 'GUARD_BUY', data: { uid: 8, username: 'B', guard_level: 'x', gift_name: '提督' } }, want: { type: 'guard', user: 'B', user_id: '8', gift_name: '提督' } },
    { ver: packet.VER.JSON, cmd: { cmd: 'INTERACT_WORD', data: {} }, want: null },
  ];
  for (const c of cases) {
    const before = sink.events.length;
    server.push([c.cmd, { cmd: 'MARK' }, danmu('mark')], c.ver);
    await sink.until(() => sink.events.some((e, i) => i >= before && e.content === 'mark'));
    const got = sink.events.slice(before, -1);
    if (c.want === null) assert.deepEqual(got, [], c.cmd.cmd);
    else {
      assert.equal(got.length, 1, c.cmd.cmd);
      const { ts, ...rest } = got[0];
      const { ts: wantTs, ...wantRest } = c.want;
      assert.deepEqual(rest, wantRest);
      if (wantTs) assert.equal(ts, wantTs);
    }
  }
  assert.deepEqual(sink.plain()[0], { type: 'system', message: 'B站弹幕上游连接已建立' });
});

test('bilibili: device cookie, headers and authentication', async (t) => {
  await t.test('buvid3 is added to the auth and sent in the auth packet', async (t) => {
    const { server, sink, fetch } = await open(t, { auth: 'SESSDATA=s' });
    await sink.until(() => sink.openedCount === 1);
    const c = server.last();
    assert.equal(c.headers.cookie, 'SESSDATA=s; buvid3=BUVID-1');
    assert.equal(c.headers['user-agent'], BROWSER_USER_AGENT);
    // The fake's nav answer names no user: uid 0, and no token means no key.
    assert.deepEqual(c.auth, { uid: 0, roomid: 21452505, protover: 3, buvid: 'BUVID-1', platform: 'web', type: 2 });
    assert.deepEqual(fetch.calls, ['https://api.bilibili.com/x/frontend/finger/spi', 'https://api.bilibili.com/x/web-interface/nav']);
  });
  await t.test('an auth that names buvid3 is kept as it is', async (t) => {
    const { server, sink } = await open(t, { auth: 'buvid3=mine' });
    await sink.until(() => sink.openedCount === 1);
    assert.equal(server.last().headers.cookie, 'buvid3=mine');
  });
  const failures = [
    { name: 'status', reply: { status: 412, body: {} }, message: '获取 buvid3 失败: 412' },
    { name: 'no b_3', reply: { status: 200, body: { code: 0, data: {} } }, message: 'buvid3 响应缺少 b_3' },
  ];
  for (const f of failures) {
    await t.test('buvid3 failure (' + f.name + ') is an error event, then the auth alone', async (t) => {
      const { server, sink } = await open(t, { fetch: spiFetch(f.reply) });
      await sink.until(() => sink.openedCount === 1);
      assert.deepEqual(sink.plain()[0], { type: 'error', message: f.message });
      assert.equal(server.last().headers.cookie, undefined);
    });
  }
  await t.test('a refused authentication is an error, then the close', async (t) => {
    const server = await startBilibiliLive({ authCode: -101 });
    const { sink } = await open(t, { server });
    await sink.until(() => sink.closes.length === 1);
    assert.deepEqual(sink.plain(), [{ type: 'error', message: '认证被拒绝 (code -101)' }]);
    assert.deepEqual(sink.closes, ['B站弹幕连接错误: 认证被拒绝 (code -101)']);
    assert.equal(sink.openedCount, 0);
  });
});

test('bilibili: the end of the upstream', async (t) => {
  await t.test('a drop closes with the fixed reason', async (t) => {
    const { server, sink } = await open(t);
    await sink.until(() => sink.openedCount === 1);
    server.drop();
    await sink.until(() => sink.closes.length === 1);
    assert.deepEqual(sink.closes, ['B站弹幕连接已断开']);
  });
  await t.test('a start failure closes with its reason', async () => {
    const sink = recordingSink();
    bilibili.create({ fetch: spiFetch(), url: 'ws://127.0.0.1:1/sub' }).connect('5', '', sink);
    await sink.until(() => sink.closes.length === 1);
    assert.match(sink.closes[0], /^启动B站弹幕监听失败: /);
  });
  await t.test('stop before the device cookie arrives opens nothing', async (t) => {
    const server = await startBilibiliLive();
    t.after(() => server.close());
    let release;
    const slow = async () => {
      await new Promise((r) => (release = r));
      return new Response('{"data":{"b_3":"z"}}');
    };
    const conn = bilibili.create({ fetch: slow, url: server.url }).connect('5', '', recordingSink());
    conn.stop();
    release();
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(server.connections.length, 0);
  });
});

test('bilibili: heartbeats follow the accepted auth', async (t) => {
  const server = await startBilibiliLive();
  t.after(() => server.close());
  const l = new BilibiliLiveListener(9, { url: server.url, heartbeatMs: 20 });
  l.on('error', () => {});
  await l.start();
  await server.until(() => server.last() && server.last().heartbeats >= 2);
  l.close();
});

test('bilibili: danmu server info', () => {
  assert.deepEqual(
    parseDanmuInfo({ code: 0, data: { token: 'tok', host_list: [{ host: 'h1.example', port: 2243, wss_port: 443, ws_port: 2244 }] } }),
    { token: 'tok', url: 'wss://h1.example:443/sub' },
  );
  assert.deepEqual(parseDanmuInfo({ code: -352, data: {} }), { token: '', url: '' });
});

test('bilibili: the auth packet names the logged-in uid and its buvid3', async (t) => {
  const spiOk = { match: '/x/frontend/finger/spi', json: { code: 0, data: { b_3: 'BUVID-1' } } };
  const spiDown = { match: '/x/frontend/finger/spi', status: 412, json: {} };
  const home = { match: /^https:\/\/www\.bilibili\.com\/$/, text: '<html></html>', headers: { 'Set-Cookie': 'buvid3=HOME-1; path=/; domain=.bilibili.com' } };
  const nav = (data) => ({ match: '/x/web-interface/nav', json: { code: 0, data } });
  const cases = [
    { name: 'login cookie with a token: uid from nav', auth: 'SESSDATA=s; bili_jct=j', token: 'tok-2', routes: [spiOk, nav({ isLogin: true, mid: 123456 })], uid: 123456, buvid: 'BUVID-1', navCalls: 1 },
    // getDanmuInfo gave no token: the server refuses a uid without its key, so none is sent.
    { name: 'login cookie without a token: anonymous', auth: 'SESSDATA=s; bili_jct=j', routes: [spiOk, nav({ isLogin: true, mid: 123456 })], uid: 0, buvid: 'BUVID-1', navCalls: 1 },
    { name: 'nav says not logged in', auth: 'SESSDATA=expired', routes: [spiOk, nav({ isLogin: false, mid: 0 })], uid: 0, buvid: 'BUVID-1', navCalls: 1 },
    { name: 'no login cookie: nav is not asked', auth: '', routes: [spiOk, nav({ isLogin: true, mid: 9 })], uid: 0, buvid: 'BUVID-1', navCalls: 0 },
    { name: 'finger endpoint down: buvid3 from the home page', auth: '', routes: [spiDown, home], uid: 0, buvid: 'HOME-1', navCalls: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      if (c.token) {
        t.mock.method(BilibiliLiveListener.prototype, 'server', async function () {
          return { token: c.token, url: this.url };
        });
      }
      const fetch = routeFetch(c.routes);
      const { server, sink } = await open(t, { auth: c.auth, fetch });
      await sink.until(() => sink.openedCount === 1);
      const conn = server.last();
      const want = { uid: c.uid, roomid: 21452505, protover: 3, buvid: c.buvid, platform: 'web', type: 2 };
      if (c.token) want.key = c.token;
      assert.deepEqual(conn.auth, want);
      assert.match(conn.headers.cookie, new RegExp('buvid3=' + c.buvid));
      assert.equal(fetch.find('/x/web-interface/nav').length, c.navCalls);
      for (const call of fetch.find('/x/web-interface/nav')) assert.match(call.headers.Cookie || call.headers.cookie, /SESSDATA=/);
      assert.deepEqual(sink.plain().filter((e) => e.type === 'error'), []);
    });
  }
  await t.test('a token goes in as key', async (t) => {
    const server = await startBilibiliLive();
    t.after(() => server.close());
    class WithToken extends BilibiliLiveListener {
      async server() {
        return { token: 'tok-1', url: server.url };
      }
    }
    const l = new WithToken(9, { uid: 5 });
    l.on('error', () => {});
    await l.start();
    await server.until(() => server.last() && server.last().auth);
    assert.equal(server.last().auth.key, 'tok-1');
    assert.equal(server.last().auth.uid, 5);
    l.close();
  });
  await t.test('a uid without a token is not sent', async (t) => {
    const server = await startBilibiliLive();
    t.after(() => server.close());
    const l = new BilibiliLiveListener(9, { uid: 5, url: server.url });
    l.on('error', () => {});
    await l.start();
    await server.until(() => server.last() && server.last().auth);
    assert.equal(server.last().auth.uid, 0);
    assert.equal('key' in server.last().auth, false);
    l.close();
  });
});
