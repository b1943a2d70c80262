'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const douyin = require('../src/providers/douyin.cjs');
const P = require('../src/providers/douyin_parse.cjs');
const { routeFetch } = require('./fakes/fetch.cjs');
const { startBridge } = require('./helpers.cjs');

// Representative "enter" answers (shapes as the web page receives them, values made up).
const streamData = JSON.stringify({
  data: {
    origin: { main: { flv: 'https://pull.example/origin.flv', hls: 'https://pull.example/origin.m3u8' } },
    hd: { main: { flv: 'https://pull.example/hd.flv', hls: 'https://pull.example/hd.m3u8' } },
    ld: { main: { flv: '', hls: 'https://pull.example/ld.m3u8' } },
  },
});
const liveAnswer = {
  status_code: 0,
  data: {
    data: [
      {
        id_str: '7300000000000000001',
        status: 2,
        title: '晚间直播',
        cover: { url_list: ['https://p.example/cover.jpg'] },
        stream_url: {
          flv_pull_url: { FULL_HD1: 'https://pull.example/full.flv', SD1: 'https://pull.example/sd1.flv' },
          live_core_sdk_data: {
            pull_data: {
              stream_data: streamData,
              options: { qualities: [{ name: '原画', sdk_key: 'origin' }, { name: '超清', sdk_key: 'hd' }] },
            },
          },
        },
      },
    ],
    user: { id_str: '111', sec_uid: 'MS4', nickname: '主播甲', avatar_thumb: { url_list: ['https://p.example/av.jpg'] } },
    room_status: 0,
  },
};
const offlineAnswer = {
  status_code: 0,
  data: { data: [{ id_str: '7300000000000000001', status: 4, title: '已结束' }], user: { id_str: '111', nickname: '主播甲' } },
};

test('douyin: room addresses', () => {
  const cases = [
    ['https://live.douyin.com/123456', '123456'],
    ['https://live.douyin.com/abc_9?enter_from=x', 'abc_9'],
    ['live.douyin.com/777#top', '777'],
    ['https://www.douyin.com/root/live/555', '555'],
    ['https://www.douyin.com/follow/live/556', '556'],
    ['https://www.douyin.com/video/1', ''],
    ['https://live.bilibili.com/1', ''],
  ];
  for (const [url, want] of cases) assert.equal(P.webRidFromUrl(url), want, url);
});

test('douyin: enter answer', async (t) => {
  await t.test('a live room', () => {
    const r = P.parseEnterRoom(liveAnswer);
    assert.deepEqual(
      { ...r, levels: Object.keys(r.levels) },
      {
        roomId: '7300000000000000001',
        living: true,
        title: '晚间直播',
        owner: '主播甲',
        avatar: 'https://p.example/av.jpg',
        cover: 'https://p.example/cover.jpg',
        uid: '111',
        secUid: 'MS4',
        levels: ['origin', 'hd', 'ld', 'uhd'],
      },
    );
  });
  await t.test('an ended room has no streams', () => {
    const r = P.parseEnterRoom(offlineAnswer);
    assert.equal(r.living, false);
    assert.deepEqual(r.levels, {});
  });
  await t.test('nothing found and errors', () => {
    assert.equal(P.parseEnterRoom({ status_code: 0, data: { data: [] } }), null);
    assert.throws(() => P.parseEnterRoom({ status_code: 4001038, data: { prompts: '直播间不存在' } }), /抖音直播间接口返回错误: 直播间不存在/);
  });
});

test('douyin: stream choice by quality and format', () => {
  const { levels } = P.parseEnterRoom(liveAnswer);
  const cases = [
    { quality: null, format: 'flv_first', url: 'https://pull.example/origin.flv', name: '原画' },
    { quality: 'hd', format: 'flv_first', url: 'https://pull.example/hd.flv', name: '超清' },
    // sd is not offered: the nearest lower quality, ld, which has only HLS.
    { quality: 'sd', format: 'flv_first', url: 'https://pull.example/ld.m3u8', name: 'ld' },
    { quality: 'sd', format: 'flv_only', url: null },
    // uhd only in the older map.
    { quality: 'uhd', format: 'flv_first', url: 'https://pull.example/full.flv', name: 'FULL_HD1' },
    { quality: 'weird', format: null, url: 'https://pull.example/origin.flv', name: '原画' },
  ];
  for (const c of cases) {
    const s = P.pickStream(levels, c.quality, c.format);
    if (c.url === null) assert.equal(s, null, JSON.stringify(c));
    else assert.deepEqual(s, { url: c.url, name: c.name, source: 'main', onlyAudio: false }, JSON.stringify(c));
  }
});

function fakeDouyin(enter = liveAnswer) {
  return routeFetch([
    { match: /^https:\/\/live\.douyin\.com\/$/, headers: { 'Set-Cookie': 'ttwid=anon; Path=/' } },
    { match: '/webcast/room/web/enter/', json: enter },
    { match: 'v.douyin.com', status: 302, headers: { Location: 'https://webcast.amemv.com/douyin/webcast/reflow/7300000000000000001?u_code=1&sec_user_id=MS4' } },
    { match: '/webcast/room/reflow/info/', json: { data: { room: { owner: { web_rid: '998877' } } } } },
  ]);
}

test('douyin: resolving addresses', async (t) => {
  await t.test('a room address', async () => {
    const fetch = fakeDouyin();
    assert.deepEqual(await douyin.create({ fetch }).resolveChannel('https://live.douyin.com/998877'), {
      id: '998877',
      title: '晚间直播',
      owner: '主播甲',
      roomId: '7300000000000000001',
    });
    const enter = fetch.find('/enter/')[0];
    assert.match(enter.url, /web_rid=998877/);
    assert.equal(enter.headers.Cookie.replace(/; __ac_nonce=[0-9a-f]{21}$/, ''), 'ttwid=anon');
  });
  await t.test('a share link is followed to its room', async () => {
    const fetch = fakeDouyin();
    const r = await douyin.create({ fetch }).resolveChannel('https://v.douyin.com/AbCdEf/');
    assert.equal(r.id, '998877');
    assert.match(fetch.find('/reflow/info/')[0].url, /room_id=7300000000000000001&sec_user_id=MS4/);
  });
  await t.test('an address naming no room', async () => {
    assert.equal(await douyin.create({ fetch: fakeDouyin() }).resolveChannel('https://www.douyin.com/video/1'), null);
  });
  await t.test('the id is answered even when the room answer fails', async () => {
    const r = await douyin.create({ fetch: routeFetch([]) }).resolveChannel('https://live.douyin.com/42');
    assert.deepEqual(r, { id: '42', title: '', owner: '', roomId: '' });
  });
});

test('douyin: info and stream through the bridge', async () => {
  const fetch = fakeDouyin();
  const b = startBridge({ registry: { providers: { douyin: () => douyin.create({ fetch }) }, danmaku: {} } });
  const info = await b.call('info', { platform: 'douyin', roomId: '998877', auth: 'ttwid=user; sessionid=s' });
  assert.deepEqual(info.result, {
    roomId: '998877',
    living: true,
    owner: '主播甲',
    title: '晚间直播',
    avatar: 'https://p.example/av.jpg',
    cover: 'https://p.example/cover.jpg',
    liveId: '7300000000000000001',
    uid: '111',
  });
  assert.equal(
    fetch.find('/enter/')[0].headers.Cookie.replace(/; __ac_nonce=[0-9a-f]{21}$/, ''),
    'ttwid=user; sessionid=s',
    'a cookie with ttwid is sent as it is (the page nonce rides along)',
  );
  const hd = await b.call('stream', { platform: 'douyin', roomId: '998877', auth: 'ttwid=user; sessionid=s', quality: 'hd' });
  assert.deepEqual(hd.result, { url: 'https://pull.example/hd.flv', name: '超清', source: 'main', onlyAudio: false });
  b.end();
});

test('douyin: an ended room has no stream', async () => {
  const b = startBridge({ registry: { providers: { douyin: () => douyin.create({ fetch: fakeDouyin(offlineAnswer) }) }, danmaku: {} } });
  const s = await b.call('stream', { platform: 'douyin', roomId: '1', auth: 'ttwid=x' });
  assert.equal(s.error, '未解析到流地址');
  b.end();
});

test('douyin: a_bogus parts, shape and the text the native client makes', () => {
  const A = require('../src/providers/douyin_abogus.cjs');
  const { rc4 } = require('../src/danmaku/douyin_sign.cjs');
  assert.equal(A.sm3('').toString('hex'), '1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b');
  assert.equal(A.sm3('abc').toString('hex'), '66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0');
  assert.equal(rc4(Buffer.from('Key'), Buffer.from('Plaintext')).toString('hex'), 'bbf316e8d940af0ad3');
  const std = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (const s of ['', 'f', 'fo', 'foo', 'foobar']) assert.equal(A.encode(Buffer.from(s), std), Buffer.from(s).toString('base64'), s);

  const input = { query: 'aid=6383&web_rid=1', userAgent: 'UA/1', startMs: 1700000000000, endMs: 1700000000003, prefix: Buffer.from('0123456789ab') };
  const sig = A.aBogus(input);
  // The native client (a_bogus.cpp) gives the same text for the same input.
  assert.equal(
    sig,
    '8pgn8rf70NWb/IhxxoZ8fEeoV33q15GskdJSSKf1UTj5tL39HMYDjJAY7wzvMY8rZsmfIPujy4hbT3ohrQ2y8qwf9W0L/25gsDSkKl12so0j53inCLf/E0iE5hsAtFH8svr4iKi8owICSYyhldAJ5kIlO62-zo0/91E=',
  );
  const t = A.values({ ...input, startMs: 0x010203040506, endMs: 0x0a0b0c0d0e0f, pageId: 0x11223344 });
  assert.deepEqual([...t.subarray(0, 9)], [3, 4, 5, 6, 2, 1, 0, 1, 14]);
  assert.deepEqual([...t.subarray(15, 33)], [12, 13, 14, 15, 11, 10, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x18, 0xef, 0, A.FINGERPRINT.length, 0, 0]);
});

test('douyin: the enter call is signed, and asked again unsigned when that gets nothing', async (t) => {
  for (const rejectSigned of [false, true]) {
    await t.test(rejectSigned ? 'signed call answered empty' : 'signed call answered', async () => {
      const fetch = routeFetch([
        { match: /^https:\/\/live\.douyin\.com\/$/, headers: { 'Set-Cookie': 'ttwid=anon; Path=/' } },
        ...(rejectSigned ? [{ match: /\/webcast\/room\/web\/enter\/.*a_bogus=/, text: '' }] : []),
        { match: '/webcast/room/web/enter/', json: liveAnswer },
      ]);
      const r = await douyin.create({ fetch }).resolveChannel('https://live.douyin.com/998877');
      assert.equal(r.roomId, '7300000000000000001');
      const enters = fetch.find('/enter/');
      assert.equal(enters.length, rejectSigned ? 2 : 1);
      const first = new URL(enters[0].url).searchParams;
      assert.match(first.get('msToken'), /^[A-Za-z0-9_-]{182}$/);
      assert.match(first.get('a_bogus'), /^[A-Za-z0-9/-]+=*$/);
      assert.match(enters[0].headers.Cookie, /^ttwid=anon; __ac_nonce=[0-9a-f]{21}$/);
      if (rejectSigned) {
        const second = new URL(enters[1].url).searchParams;
        assert.equal(second.has('a_bogus'), false);
        assert.equal(second.has('msToken'), false);
        assert.equal(second.get('web_rid'), '998877');
      }
    });
  }
});

test('douyin: after a refused signed call the next enter calls go unsigned first', async () => {
  const signed = /\/webcast\/room\/web\/enter\/.*a_bogus=/;
  const unsigned = /\/webcast\/room\/web\/enter\/(?!.*a_bogus=)/;
  const routes = [
    { match: /^https:\/\/live\.douyin\.com\/$/, headers: { 'Set-Cookie': 'ttwid=anon; Path=/' } },
    { match: signed, status: 403, json: {} }, // the refusal; swapped below
    { match: '/webcast/room/web/enter/', json: liveAnswer },
  ];
  const fetch = routeFetch(routes);
  const provider = douyin.create({ fetch });
  const signedFlags = () => fetch.find('/enter/').map((c) => new URL(c.url).searchParams.has('a_bogus'));
  await provider.resolveChannel('https://live.douyin.com/998877');
  assert.deepEqual(signedFlags(), [true, false], 'refused signed, then unsigned');
  await provider.resolveChannel('https://live.douyin.com/998877');
  assert.deepEqual(signedFlags(), [true, false, false], 'remembered: unsigned first');
  // Unsigned refused, signed works again: signed first from then on.
  routes[1] = { match: unsigned, status: 403, json: {} };
  await provider.resolveChannel('https://live.douyin.com/998877');
  await provider.resolveChannel('https://live.douyin.com/998877');
  assert.deepEqual(signedFlags(), [true, false, false, false, true, true]);
});
