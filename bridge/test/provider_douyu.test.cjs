'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const douyu = require('../src/providers/douyu.cjs');
const P = require('../src/providers/douyu_parse.cjs');
const { signParams, parseEncAnswer, parseEncryption, signAuth, deviceId, md5 } = require('../src/providers/douyu_sign.cjs');
const { routeFetch } = require('./fakes/fetch.cjs');
const { startBridge } = require('./helpers.cjs');

// A room script of the shape the site serves: the signing function is built by eval'ing
// a string and hashes with CryptoJS.MD5. (Our own text, not a copy of the site's.)
const signScript = [
  'var vdwdae325w_64we = "220120240101";',
  'var strc = "function ub98484234(rid, did, tt) { var rb = CryptoJS.MD5(rid + did + tt + vdwdae325w_64we).toString();' +
    ' return \\"v=\\" + vdwdae325w_64we + \\"&did=\\" + did + \\"&tt=\\" + tt + \\"&sign=\\" + rb; }";',
  'eval(strc);',
].join('\n');

const betardLive = {
  room: {
    room_id: 9999,
    room_name: '今晚开黑',
    nickname: '斗鱼主播',
    owner_avatar: 'https://apic.example/avatar.jpg',
    room_pic: 'https://rpic.example/pic.jpg',
    show_status: 1,
    videoLoop: 0,
    show_time: 1700000000,
    owner_uid: 123,
  },
};
const h5Play = {
  error: 0,
  msg: 'ok',
  data: { rtmp_url: 'https://hw.example/live', rtmp_live: '9999rX.flv?wsAuth=a', rate: 0, rtmp_cdn: 'hw-h5', multirates: [{ name: '原画', rate: 0 }, { name: '超清', rate: 3 }] },
};

test('douyu: room addresses and pages', () => {
  for (const [url, want] of [
    ['https://www.douyu.com/9999', '9999'],
    ['https://www.douyu.com/topic/summer?rid=88', '88'],
    ['https://www.douyu.com/somename', 'somename'],
    ['douyu.com/1?x=1', '1'],
    ['https://www.douyu.com/topic/summer', ''],
    ['https://www.huya.com/1', ''],
  ]) {
    assert.equal(P.roomFromUrl(url), want, url);
  }
  assert.equal(P.roomIdFromPage('<script>var $ROOM = {}; $ROOM.room_id = 4321;</script>'), '4321');
  assert.equal(P.roomIdFromPage('{"room_id":"77","x":1}'), '77');
  assert.equal(P.roomIdFromPage('<html></html>'), '');
});

test('douyu: betard and getH5Play answers', () => {
  assert.deepEqual(P.parseBetard(betardLive), {
    roomId: '9999',
    title: '今晚开黑',
    owner: '斗鱼主播',
    avatar: 'https://apic.example/avatar.jpg',
    cover: 'https://rpic.example/pic.jpg',
    living: true,
    liveId: '1700000000',
    uid: '123',
  });
  assert.equal(P.parseBetard({ room: { ...betardLive.room, videoLoop: 1 } }).living, false, 'a replay loop is not live');
  assert.equal(P.parseBetard({ room: { ...betardLive.room, show_status: 2 } }).living, false);
  assert.equal(P.parseBetard({}), null);
  assert.deepEqual(P.parseH5Play(h5Play), { url: 'https://hw.example/live/9999rX.flv?wsAuth=a', name: '原画', source: 'hw-h5', onlyAudio: false });
  assert.throws(() => P.parseH5Play({ error: -5, msg: '房间未开播' }), /斗鱼取流失败: 房间未开播/);
});

test('douyu: the room script signs the form', () => {
  const fields = signParams(signScript, '9999', 'DID', 1700000000);
  assert.deepEqual(fields, { v: '220120240101', did: 'DID', tt: '1700000000', sign: md5('9999DID1700000000220120240101') });
  assert.equal(parseEncAnswer({ error: 0, data: { room9999: 'x' } }, '9999'), 'x');
  assert.throws(() => parseEncAnswer({ error: 1 }, '9999'), /斗鱼签名脚本获取失败/);
  assert.throws(() => signParams('var a = 1;', '1'), /斗鱼签名脚本执行失败/);
  // The script runs in its own context: it sees none of ours.
  assert.throws(() => signParams('function ub98484234() { return typeof process + require; }', '1'), /斗鱼签名脚本执行失败/);
});

test('douyu: a script that never ends is stopped', () => {
  assert.throws(() => signParams('function ub98484234() { for (;;) {} }', '1'), /斗鱼签名脚本执行失败: Script execution timed out/);
});

test('douyu: resolve, info and a signed stream request through the bridge', async () => {
  const fetch = routeFetch([
    { match: 'douyu.com/somename', text: '<script>$ROOM.room_id = 9999;</script>' },
    { match: '/betard/9999', json: betardLive },
    { match: '/swf_api/homeH5Enc?rids=9999', json: { error: 0, data: { room9999: signScript } } },
    { match: '/lapi/live/getH5Play/9999', json: h5Play },
  ]);
  const b = startBridge({ registry: { providers: { douyu: () => douyu.create({ fetch, now: () => 1700000000000 }) }, danmaku: {} } });
  const r = await b.call('resolve', { platform: 'douyu', url: 'https://www.douyu.com/somename' });
  assert.deepEqual(r.result, { id: '9999', title: '今晚开黑', owner: '斗鱼主播' });
  const info = await b.call('info', { platform: 'douyu', roomId: '9999' });
  assert.equal(info.result.living, true);
  assert.equal(info.result.owner, '斗鱼主播');

  const s = await b.call('stream', { platform: 'douyu', roomId: '9999', quality: 3 });
  assert.equal(s.result.url, 'https://hw.example/live/9999rX.flv?wsAuth=a');
  const post = fetch.find('getH5Play')[0];
  assert.equal(post.method, 'POST');
  const form = Object.fromEntries(new URLSearchParams(post.body));
  assert.equal(form.rate, '3');
  assert.equal(form.tt, '1700000000');
  assert.equal(form.sign, md5('9999' + form.did + '1700000000220120240101'));
  b.end();
});

test('douyu: getEncryption material signs the getH5PlayV1 form', () => {
  const enc = parseEncryption({ error: 0, msg: '', data: { rand_str: 'abc', enc_time: 2, key: 'k1', is_special: 0, enc_data: 'ENCDATA' } });
  // Known answers, computed independently (Python hashlib); the native resolver checks the same.
  const cases = [
    [{}, '425c131ef4badbd1391a3eaa138047fc'],
    [{ isSpecial: true }, '83d1338160de527513bb5cbd989a6660'],
    [{ encTime: 0 }, '1ec2c33e43d1747474d22371b38df2c3'],
  ];
  for (const [change, want] of cases) assert.equal(signAuth({ ...enc, ...change }, '9999', 1700000000), want, JSON.stringify(change));
  assert.throws(() => parseEncryption({ error: -1, msg: 'did 无效' }), /斗鱼加密参数获取失败: did 无效/);
  assert.throws(() => parseEncryption({ error: 0, data: { rand_str: 'a', key: 'k', enc_data: 'e' } }), /enc_time/);
  assert.equal(deviceId('acf_x=1; dy_did=abc123; y=2'), 'abc123');
  assert.equal(deviceId(''), '10000000000000000000000000001501');
});

test('douyu: streams come from getH5PlayV1 first, from the room script when that fails', async (t) => {
  const encryption = { error: 0, msg: '', data: { rand_str: 'abc', enc_time: 2, key: 'k1', is_special: 0, enc_data: 'ENCDATA' } };
  const v1Play = { ...h5Play, data: { ...h5Play.data, rtmp_live: '9999v1.flv?wsAuth=b' } };
  const routes = {
    betard: { match: '/betard/9999', json: betardLive },
    enc: { match: '/wgapi/livenc/liveweb/websec/getEncryption', json: encryption },
    encRefused: { match: '/wgapi/livenc/liveweb/websec/getEncryption', json: { error: -1, msg: 'did 无效' } },
    v1: { match: '/lapi/live/getH5PlayV1/9999', json: v1Play },
    v1Refused: { match: '/lapi/live/getH5PlayV1/9999', json: { error: -9, msg: '签名错误' } },
    script: { match: '/swf_api/homeH5Enc?rids=9999', json: { error: 0, data: { room9999: signScript } } },
    old: { match: '/lapi/live/getH5Play/9999', json: h5Play },
  };
  const cases = [
    { name: 'current path', use: ['betard', 'enc', 'v1', 'script', 'old'], url: 'https://hw.example/live/9999v1.flv?wsAuth=b', oldCalls: 0 },
    { name: 'getEncryption refused', use: ['betard', 'encRefused', 'v1', 'script', 'old'], url: 'https://hw.example/live/9999rX.flv?wsAuth=a', oldCalls: 1 },
    { name: 'getH5PlayV1 refused', use: ['betard', 'enc', 'v1Refused', 'script', 'old'], url: 'https://hw.example/live/9999rX.flv?wsAuth=a', oldCalls: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const fetch = routeFetch(c.use.map((k) => routes[k]));
      const b = startBridge({ registry: { providers: { douyu: () => douyu.create({ fetch, now: () => 1700000000000 }) }, danmaku: {} } });
      const s = await b.call('stream', { platform: 'douyu', roomId: '9999', quality: 3, auth: 'dy_did=mydid' });
      b.end();
      assert.equal(s.result && s.result.url, c.url, JSON.stringify(s));
      assert.equal(fetch.find('/lapi/live/getH5Play/').length, c.oldCalls);
      assert.match(fetch.find('getEncryption')[0].url, /[?&]did=mydid(&|$)/);
      if (c.name === 'current path') {
        const form = Object.fromEntries(new URLSearchParams(fetch.find('getH5PlayV1')[0].body));
        assert.deepEqual(form, {
          enc_data: 'ENCDATA',
          tt: '1700000000',
          did: 'mydid',
          auth: '425c131ef4badbd1391a3eaa138047fc',
          cdn: '',
          rate: '3',
          hevc: '0',
          fa: '0',
          ive: '0',
        });
      }
    });
  }
});
