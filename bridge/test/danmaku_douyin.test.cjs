'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const douyin = require('../src/danmaku/douyin.cjs');
const pb = require('../src/codec/protobuf.cjs');
const S = require('../src/danmaku/douyin_proto.cjs');
const crypto = require('node:crypto');
const { xMsStub, pushParams, pushSignature, pushUrl, rc4, SIGNATURE_ALPHABET } = require('../src/danmaku/douyin_sign.cjs');
const { BROWSER_USER_AGENT } = require('../src/util.cjs');
const { startDouyinPush } = require('./fakes/douyin_push.cjs');
const { recordingSink } = require('./fakes/sink.cjs');
const { startBridge } = require('./helpers.cjs');

const user = { id: '1234567890123456789', nickname: '观众A', avatarThumb: { urlList: ['https://p.example/a.jpg', 'x'] } };
const userEvent = { user: '观众A', user_id: '1234567890123456789', avatar: 'https://p.example/a.jpg' };

// A fake answering the ttwid request of the live root.
function ttwidFetch(calls) {
  return async (url) => {
    calls.push(url);
    return new Response('<html></html>', { status: 200, headers: { 'Set-Cookie': 'ttwid=anon1; Path=/; HttpOnly' } });
  };
}

async function openClient(t, { auth = 'ttwid=mine', sign } = {}) {
  const server = await startDouyinPush();
  t.after(() => server.close());
  const fetchCalls = [];
  const mod = douyin.create({ fetch: ttwidFetch(fetchCalls), pushBase: server.pushBase, sign });
  const sink = recordingSink();
  const conn = mod.connect('7300000000000000001', auth, sink);
  await sink.until(() => sink.openedCount === 1);
  return { server, sink, conn, fetchCalls };
}

test('douyin: every upstream message kind becomes its bridge event', async (t) => {
  const { server, sink } = await openClient(t);
  assert.deepEqual(sink.plain(), [{ type: 'system', message: '抖音弹幕上游连接已建立' }]);

  server.push([
    { method: 'WebcastChatMessage', body: { user, content: '你好' } },
    { method: 'WebcastGiftMessage', body: { user, gift: { name: '小心心' }, totalCount: 30, comboCount: 3 } },
    { method: 'WebcastGiftMessage', body: { user, gift: { name: '玫瑰' }, comboCount: 5 } },
    { method: 'WebcastLikeMessage', body: { user, count: 15 } },
    { method: 'WebcastMemberMessage', body: { user, anchorDisplayText: { defaultPattern: '{0:user} 来了' }, actionDescription: '进入' } },
    { method: 'WebcastMemberMessage', body: { user, actionDescription: '来了' } },
    { method: 'WebcastSocialMessage', body: { user, action: 1 } },
    { method: 'WebcastSocialMessage', body: { user, action: 3 } },
    { method: 'WebcastRoomUserSeqMessage', body: Buffer.from([8, 1]) },
    { method: 'WebcastChatMessage', body: Buffer.from([0x12, 0x05, 0x01]) }, // broken: skipped
  ]);
  await sink.until(() => sink.events.length >= 9);
  assert.deepEqual(sink.plain().slice(1), [
    { type: 'chat', ...userEvent, content: '你好' },
    { type: 'gift', ...userEvent, gift_name: '小心心', count: 30 },
    { type: 'gift', ...userEvent, gift_name: '玫瑰', count: 5 },
    { type: 'like', ...userEvent, count: 15 },
    { type: 'member', ...userEvent, content: '{0:user} 来了' },
    { type: 'member', ...userEvent, content: '来了' },
    { type: 'follow', ...userEvent, method: 'WebcastSocialMessage' },
    { type: 'other', ...userEvent, method: 'WebcastSocialMessage' },
  ]);
});

test('douyin: connection carries room, cookie and signature; acks and heartbeats go back', async (t) => {
  const { server, sink, conn } = await openClient(t, { sign: (stub) => 'sig-' + stub });
  const c = server.last();
  assert.equal(c.url.pathname, '/webcast/im/push/v2/');
  assert.equal(c.url.searchParams.get('room_id'), '7300000000000000001');
  assert.equal(c.headers.cookie, 'ttwid=mine');
  const params = pushParams('7300000000000000001', c.url.searchParams.get('user_unique_id'));
  assert.equal(c.url.searchParams.get('signature'), 'sig-' + xMsStub(params));

  server.push([{ method: 'WebcastChatMessage', body: { user, content: 'x' } }], { needAck: true, internalExt: 'ext-1', logId: '99' });
  await server.until(() => server.sent(c).some((f) => f.payloadType === 'ack'));
  const ack = server.sent(c).find((f) => f.payloadType === 'ack');
  assert.equal(ack.logId, '99');
  assert.equal(ack.payload.toString(), 'ext-1');
  await sink.until(() => sink.events.length === 2);
  conn.stop();
});

test('douyin: heartbeat frames are sent on the timer', async (t) => {
  const server = await startDouyinPush();
  t.after(() => server.close());
  const { DouyinDanmakuClient } = require('../src/danmaku/douyin_client.cjs');
  const client = new DouyinDanmakuClient('1', { cookie: 'ttwid=x', pushBase: server.pushBase, heartbeatMs: 20 });
  client.on('error', () => {});
  await client.connect();
  await server.until(() => server.last() && server.sent(server.last()).filter((f) => f.payloadType === 'hb').length >= 2);
  client.disconnect();
});

test('douyin: anonymous ttwid is fetched once when the cookie has none', async (t) => {
  const { server, fetchCalls } = await openClient(t, { auth: 'sessionid=s' });
  assert.deepEqual(fetchCalls, ['https://live.douyin.com/']);
  assert.equal(server.last().headers.cookie, 'ttwid=anon1', 'only the anonymous part goes to the chat socket');
});

test('douyin: failures and the end of the upstream', async (t) => {
  await t.test('a bad room id fails the start', () => {
    assert.throws(() => douyin.create().connect('abc', '', recordingSink()), /^Error: 加载抖音弹幕模块失败: 抖音直播间 ID 无效: abc$/);
  });
  await t.test('an unreachable server closes with the connect failure', async () => {
    const sink = recordingSink();
    douyin.create({ pushBase: 'ws://127.0.0.1:1/push' }).connect('5', 'ttwid=1', sink);
    await sink.until(() => sink.closes.length === 1);
    assert.match(sink.closes[0], /^连接抖音弹幕失败: /);
    assert.equal(sink.openedCount, 0);
  });
  await t.test('a drop closes with the fixed reason', async () => {
    const { server, sink } = await openClient(t);
    server.drop();
    await sink.until(() => sink.closes.length === 1);
    assert.deepEqual(sink.closes, ['抖音弹幕连接已断开']);
  });
});

test('douyin: a dropped upstream pushes the closing line to every subscriber', async (t) => {
  const server = await startDouyinPush();
  t.after(() => server.close());
  const registry = { providers: {}, danmaku: { douyin: () => douyin.create({ pushBase: server.pushBase }) } };
  const b = startBridge({ registry });
  const params = (subId) => ({ subId, platform: 'douyin', roomId: '42', auth: 'ttwid=t' });
  assert.deepEqual((await b.call('danmakuStart', params('a'))).result, { ok: true });
  assert.deepEqual((await b.call('danmakuStart', params('b'))).result, { ok: true });
  assert.equal(server.connections.length, 1, 'one upstream for both');

  server.push([{ method: 'WebcastChatMessage', body: { user, content: 'hi' } }]);
  await b.waitFor((l) => l.subId === 'b' && l.event && l.event.type === 'chat');
  server.drop();
  for (const subId of ['a', 'b']) {
    const line = await b.waitFor((l) => l.subId === subId && l.closed);
    assert.deepEqual(line, { subId, closed: true, error: '抖音弹幕连接已断开' });
  }
  b.end();
});

test('douyin: ids above 2^53 stay exact', () => {
  const buf = pb.encode({ id: '18446744073709551615', nickname: 'n' }, S.User);
  assert.equal(pb.decode(buf, S.User).id, '18446744073709551615');
});

test('douyin: push signature reproduces the published vectors', () => {
  const stub = '704f436b2558b0d7a1c7e758527dd8f1';
  const cases = [
    [stub, { counter: 1, header: 0x50, random: 63, key: 63 }, '6pt0VC0aRZDP7n07'],
    [stub, { counter: 0, header: 0x40, random: 0, key: 6 }, 'fD+evFuzasjOC8Uu'],
    [stub, { counter: 2, header: 0x40, random: 1, key: 2 }, 'fDQoDfAuzOAxIUMc'],
    ['0'.repeat(32), { counter: 63, header: 0x50, random: 0, key: 254 }, '6MV8hJc1lIl2/GBc'],
    [stub, { counter: 65, header: 0x50, random: 63, key: 63 }, '6pt0VC0aRZDP7n07'], // six bits of counter
    ['', {}, ''],
    ['xyz', {}, ''],
  ];
  for (const [st, draw, want] of cases) assert.equal(pushSignature(st, draw), want, st + ' ' + JSON.stringify(draw));
  assert.equal(xMsStub(pushParams('723910165684', '7600000000000000001')), '8ead2ee9e944690e33da5c59d92aabe5');
});

// The signature read back: alphabet → 12 bytes [H, K, RC4(K, payload)].
function readSignature(sig) {
  let acc = 0;
  let bits = 0;
  const bytes = [];
  for (const ch of sig) {
    const v = SIGNATURE_ALPHABET.indexOf(ch);
    assert.ok(v >= 0, 'foreign character ' + ch);
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push((acc >> bits) & 0xff);
    }
  }
  assert.equal(bytes.length, 12);
  return { header: bytes[0], key: bytes[1], payload: rc4([bytes[1]], Buffer.from(bytes.slice(2))) };
}

test('douyin: the socket is signed over its own parameters, with the player headers', async (t) => {
  const { server, conn } = await openClient(t, { auth: 'sessionid=secret; ttwid=mine' });
  const c = server.last();
  const q = c.url.searchParams;
  assert.equal(q.get('webcast_sdk_version'), '1.0.15');
  assert.equal(q.get('update_version_code'), '1.0.15');
  assert.equal(q.get('browser_version'), BROWSER_USER_AGENT.slice('Mozilla/'.length));
  const sig = /[?&]signature=([^&]*)/.exec(c.url.search)[1]; // raw: '+' stays '+'
  assert.equal(sig.length, 16);

  const stubText = ['live_id', 'aid', 'version_code', 'webcast_sdk_version', 'room_id', 'sub_room_id', 'sub_channel_id',
    'did_rule', 'user_unique_id', 'device_platform', 'device_type', 'ac', 'identity']
    .map((k) => {
      assert.ok(q.has(k), k);
      return k + '=' + q.get(k);
    })
    .join(',');
  const stub = crypto.createHash('md5').update(stubText).digest();
  const want = crypto.createHash('md5').update(stub).digest();
  const { header, payload } = readSignature(sig);
  assert.ok(header === 0x40 || header === 0x50);
  assert.deepEqual([...payload.subarray(1, 6)], [0x00, 0x01, 0x0e, 0x45, 0x3f]);
  assert.deepEqual([...payload.subarray(6, 8)], [want[14], want[15]]);
  assert.equal(payload.reduce((x, b) => x ^ b, 0), 0, 'checksum');

  assert.equal(c.headers.origin, 'https://live.douyin.com');
  assert.equal(c.headers.referer, 'https://live.douyin.com/');
  assert.equal(c.headers['user-agent'], BROWSER_USER_AGENT);
  assert.equal(c.headers.cookie, 'ttwid=mine');
  conn.stop();
});

// Hand-encoded as the server sends it: noble background and icon are image records.
function nobleChat() {
  const varint = (n) => {
    const out = [];
    let v = BigInt(n);
    do {
      let b = Number(v & 0x7fn);
      v >>= 7n;
      if (v) b |= 0x80;
      out.push(b);
    } while (v);
    return Buffer.from(out);
  };
  const bytes = (no, body) => {
    const b = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
    return Buffer.concat([varint(no * 8 + 2), varint(b.length), b]);
  };
  const num = (no, n) => Buffer.concat([varint(no * 8), varint(n)]);
  const image = (name) =>
    Buffer.concat([bytes(1, 'https://p3-webcast.douyinpic.com/img/' + name + '.png?' + 'x'.repeat(100)), num(3, 200), num(4, 200)]);
  const noble = Buffer.concat([bytes(1, image('bg')), num(2, 3), bytes(3, image('icon')), bytes(4, '子爵')]);
  const vip = Buffer.concat([num(1, 4), bytes(2, 'VIP4'), num(3, 1)]);
  const u = Buffer.concat([num(1, 1234567890123456789n), bytes(3, '观众A'), bytes(50, noble), bytes(59, vip)]);
  return Buffer.concat([bytes(2, u), bytes(3, '贵族来了')]);
}

test('douyin: a chat from a user with noble and VIP records comes through', async (t) => {
  const body = nobleChat();
  const { user } = pb.decode(body, S.ChatMessage);
  assert.equal(user.nobleInfo.nobleLevel, 3);
  assert.equal(user.nobleInfo.nobleName, '子爵');
  assert.match(user.nobleInfo.nobleIcon.urlList[0], /^https:\/\/.*icon\.png/);
  assert.deepEqual(user.userVipInfo, { vipLevel: 4, vipLevelName: 'VIP4', status: 1 });

  const { server, sink, conn } = await openClient(t);
  server.push([{ method: 'WebcastChatMessage', body }]);
  await sink.until(() => sink.events.length >= 2);
  assert.deepEqual(sink.plain()[1], { type: 'chat', user: '观众A', user_id: '1234567890123456789', content: '贵族来了' });
  conn.stop();
});

test('douyin: a signer answer outside the signature alphabet is replaced by the local signature', async () => {
  const cases = [
    { answer: 'Ab0+/=_-', kept: true },
    { answer: 'a'.repeat(256), kept: true },
    { answer: 'abc%zz', kept: false },
    { answer: 'a&room_id=1', kept: false },
    { answer: 'a b', kept: false },
    { answer: 'a'.repeat(257), kept: false },
  ];
  for (const c of cases) {
    const url = await pushUrl('7001', { base: 'wss://push.example/', userUniqueId: '123', sign: () => c.answer });
    const raw = url.slice(url.indexOf('&signature=') + '&signature='.length);
    if (c.kept) {
      assert.equal(raw, c.answer);
    } else {
      // The local signature instead: 16 characters of its own alphabet.
      assert.equal(raw.length, 16, c.answer.slice(0, 20));
      assert.ok([...raw].every((ch) => SIGNATURE_ALPHABET.includes(ch)), raw);
    }
    assert.equal(new URL(url).searchParams.getAll('room_id').length, 1);
  }
});
