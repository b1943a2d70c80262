'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const huya = require('../src/danmaku/huya.cjs');
const { HuyaDanmakuClient, CMD } = require('../src/danmaku/huya_client.cjs');
const { startHuyaWs, chatNotice, giftPacket, URI } = require('./fakes/huya_ws.cjs');
const { tars, TYPES } = require('../src/codec/tars.cjs');
const { recordingSink } = require('./fakes/sink.cjs');

// A fake profileRoom endpoint naming the anchor's uid.
function profileFetch(uid) {
  const f = async (url) => {
    f.calls.push(url);
    return new Response(JSON.stringify({ status: 200, data: uid ? { profileInfo: { uid } } : {} }));
  };
  f.calls = [];
  return f;
}

async function open(t, fetch = profileFetch(1199)) {
  const server = await startHuyaWs();
  t.after(() => server.close());
  const sink = recordingSink();
  const conn = huya.create({ fetch, url: server.url }).connect('660000', '', sink);
  t.after(() => conn.stop());
  await sink.until(() => sink.openedCount === 1);
  return { server, sink, conn, fetch };
}

test('huya: announces itself, then registers for the anchor groups and opens', async (t) => {
  const { server, sink, fetch } = await open(t);
  assert.match(fetch.calls[0], /^https:\/\/mp\.huya\.com\/cache\.php\?m=Live&do=profileRoom&roomid=660000/);
  await server.until(() => server.last().commands && server.last().commands.length >= 3);
  const [living, launch, register] = server.last().commands;
  assert.deepEqual(
    [living, launch].map((c) => [c.type, c.version, c.servant, c.func]),
    [
      [CMD.WUP_REQ, 3, 'huyaliveui', 'getLivingInfo'],
      [CMD.WUP_REQ, 3, 'liveui', 'doLaunch'],
    ],
  );
  assert.ok(launch.requestId > living.requestId, 'request ids rise');
  assert.equal(living.req.get(3), 1199, 'getLivingInfo names the anchor');
  assert.match(living.req.get(0).get(3), /^webh5&.*&websocket$/);
  assert.deepEqual(register, { type: CMD.REGISTER_GROUP, groups: ['live:1199', 'chat:1199'] });
  assert.deepEqual(sink.plain(), [{ type: 'system', message: '虎牙弹幕上游连接已建立' }]);
});

test('huya: chats and gifts, in both push kinds', async (t) => {
  const { server, sink } = await open(t);
  server.push([{ uri: URI.CHAT, payload: chatNotice({ uid: 5000000001, nick: '虎牙观众', content: '666' }) }]);
  server.push(
    [
      { uri: URI.GIFT, payload: giftPacket({ itemId: 4, count: 10, senderUid: 42, senderNick: '土豪' }) },
      { uri: 9999, payload: Buffer.from([0]) },
      { uri: URI.CHAT, payload: chatNotice({ uid: 7, nick: '第二位', content: 'end' }) },
    ],
    true,
  );
  await sink.until(() => sink.events.some((e) => e.content === 'end'));
  assert.deepEqual(sink.plain().slice(1), [
    { type: 'chat', user: '虎牙观众', user_id: '5000000001', content: '666' },
    { type: 'gift', user: '土豪', user_id: '42', gift_name: '礼物#4', count: 10 },
    { type: 'chat', user: '第二位', user_id: '7', content: 'end' },
  ]);
});

test('huya: failures and the end of the upstream', async (t) => {
  await t.test('an undecodable message is an error event and the upstream stays', async (t) => {
    const { server, sink } = await open(t);
    server.broadcast(Buffer.from([0x0f])); // a head byte naming an unknown type
    await sink.until(() => sink.events.length === 2);
    assert.equal(sink.events[1].type, 'error');
    assert.deepEqual(sink.closes, []);
  });
  await t.test('a drop closes with the fixed reason', async (t) => {
    const { server, sink } = await open(t);
    server.drop();
    await sink.until(() => sink.closes.length === 1);
    assert.deepEqual(sink.closes, ['虎牙弹幕连接已断开']);
  });
  await t.test('an anchor id that is not a decimal number fails before any socket opens', async (t) => {
    const server = await startHuyaWs();
    t.after(() => server.close());
    for (const uid of ['abc', '12a', '-5', '1.5', '99999999999999999999']) {
      const sink = recordingSink();
      huya.create({ fetch: profileFetch(uid), url: server.url }).connect('1', '', sink);
      await sink.until(() => sink.closes.length === 1);
      assert.match(sink.closes[0], /^连接虎牙弹幕失败: 虎牙主播 ID 无效/, uid);
      assert.equal(sink.openedCount, 0);
    }
    assert.equal(server.last(), undefined, 'no socket was opened');
  });
  await t.test('a room without anchor fails the start', async () => {
    const sink = recordingSink();
    huya.create({ fetch: profileFetch(0), url: 'ws://127.0.0.1:1/' }).connect('1', '', sink);
    await sink.until(() => sink.closes.length === 1);
    assert.deepEqual(sink.closes, ['连接虎牙弹幕失败: 虎牙直播间不存在或未返回主播 ID']);
  });
});

test('huya: heartbeats on the timer', async (t) => {
  const server = await startHuyaWs();
  t.after(() => server.close());
  const client = new HuyaDanmakuClient('1', { url: server.url, presenterUid: 3, heartbeatMs: 20 });
  client.on('error', () => {});
  await client.start();
  await server.until(() => server.last().commands && server.last().commands.filter((c) => c.type === CMD.HEARTBEAT).length >= 2);
  client.stop();
});

test('huya: the WUP user heartbeat follows its own timer and names the anchor', async (t) => {
  const server = await startHuyaWs();
  t.after(() => server.close());
  const client = new HuyaDanmakuClient('1', { url: server.url, presenterUid: 3, heartbeatMs: 60000, userHeartbeatMs: 20 });
  client.on('error', () => {});
  await client.start();
  const userBeats = () => (server.last().commands || []).filter((c) => c.func === 'OnUserHeartBeat');
  await server.until(() => server.last() && userBeats().length >= 2);
  client.stop();
  const [first, second] = userBeats();
  assert.equal(first.servant, 'onlineui');
  assert.equal(first.req.get(4), 3, 'lPid is the anchor');
  assert.ok(second.requestId > first.requestId);
  // Both announcements and the registration came before any heartbeat.
  const funcs = server.last().commands.map((c) => c.func || c.type);
  assert.deepEqual(funcs.slice(0, 3), ['getLivingInfo', 'doLaunch', CMD.REGISTER_GROUP]);
  assert.equal(server.last().commands.filter((c) => c.type === CMD.HEARTBEAT).length, 0, 'the 30 s beat has its own timer');
});

test('huya: an anchor id above 2^53 keeps every digit in the WUP calls', async (t) => {
  const server = await startHuyaWs();
  t.after(() => server.close());
  const uid = '9007199254740993'; // 2^53 + 1: Number would make it ...992
  const client = new HuyaDanmakuClient('1', { url: server.url, presenterUid: uid, heartbeatMs: 60000 });
  client.on('error', () => {});
  await client.start();
  await server.until(() => server.last() && server.last().commands && server.last().commands.length >= 3);
  client.stop();
  assert.deepEqual(server.last().commands[2].groups, ['live:' + uid, 'chat:' + uid]);
  // The writer puts the BigInt's own 8 bytes after the head (tag 3, INT64).
  const bytes = tars((w) => w.int(3, BigInt(uid)));
  assert.equal(bytes[0], (3 << 4) | TYPES.INT64);
  assert.equal(bytes.readBigInt64BE(1), BigInt(uid));
});
