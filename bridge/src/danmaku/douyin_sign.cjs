'use strict';
// Building and signing the address of Douyin's Webcast push socket.
//
// The web client signs the connection: it takes the MD5 (hex) of a fixed list of the
// address's parameters, "X-MS-STUB", and turns it into the `signature` parameter. That last
// step is done here too (pushSignature), after the public description of the player's
// script:
//   payload = [counter & 0x3F, 0x00, 0x01, 0x0E, 0x45, 0x3F, s14, s15, R, xor of the nine]
//             with s14, s15 bytes 14 and 15 of MD5(the stub's 16 raw bytes);
//   output  = [H, K] + RC4(key = [K], payload), H 0x40 or 0x50, R and K 0..254;
//   text    = 3→4 base64 over SIGNATURE_ALPHABET, 16 characters, no padding.
// A signer function (stub) → signature may be passed instead (a signing service); the
// values below follow the most recently maintained public clients (2026-07/08) and could
// not be checked against Douyin from here.

const crypto = require('node:crypto');

const { BROWSER_USER_AGENT } = require('../util.cjs');

// Push hosts seen in use: webcast100-ws-web-{lq,hl,lf}.douyin.com.
const PUSH_URL = 'wss://webcast100-ws-web-lq.douyin.com/webcast/im/push/v2/';
const VERSION_CODE = '180800';
const SDK_VERSION = '1.0.15'; // older clients: 1.0.14-beta.0
const UPDATE_VERSION_CODE = '1.0.15';
const SIGNATURE_ALPHABET = 'Dkdpgh4ZKsQB80/Mfvw36XI1R25+WUAlEi7NLboqYTOPuzmFjJnryx9HVGcaStCe';

// The parameters, in the order the stub is computed over.
const STUB_KEYS = [
  'live_id',
  'aid',
  'version_code',
  'webcast_sdk_version',
  'room_id',
  'sub_room_id',
  'sub_channel_id',
  'did_rule',
  'user_unique_id',
  'device_platform',
  'device_type',
  'ac',
  'identity',
];

// The User-Agent without its "Mozilla/" prefix.
function browserVersion(userAgent) {
  return String(userAgent).replace(/^Mozilla\//, '');
}

function pushParams(roomId, userUniqueId, userAgent = BROWSER_USER_AGENT) {
  return {
    app_name: 'douyin_web',
    version_code: VERSION_CODE,
    webcast_sdk_version: SDK_VERSION,
    update_version_code: UPDATE_VERSION_CODE,
    compress: 'gzip',
    device_platform: 'web',
    cookie_enabled: 'true',
    screen_width: '1920',
    screen_height: '1080',
    browser_language: 'zh-CN',
    browser_platform: 'Win32',
    browser_name: 'Mozilla',
    browser_version: browserVersion(userAgent),
    browser_online: 'true',
    tz_name: 'Asia/Shanghai',
    host: 'https://live.douyin.com',
    aid: '6383',
    live_id: '1',
    did_rule: '3',
    endpoint: 'live_pc',
    support_wrds: '1',
    user_unique_id: String(userUniqueId),
    im_path: '/webcast/im/fetch/',
    identity: 'audience',
    need_persist_msg_count: '15',
    room_id: String(roomId),
    heartbeatDuration: '0',
    sub_room_id: '',
    sub_channel_id: '',
    device_type: '',
    ac: '',
  };
}

// The MD5 hex of "k=v,k=v,…" over STUB_KEYS.
function xMsStub(params) {
  const text = STUB_KEYS.map((k) => k + '=' + (params[k] === undefined ? '' : params[k])).join(',');
  return crypto.createHash('md5').update(text).digest('hex');
}

// A random 19-digit visitor id, like the web client's user_unique_id.
function randomUserId() {
  return '7' + String(crypto.randomInt(1e9)).padStart(9, '0') + String(crypto.randomInt(1e9)).padStart(9, '0');
}

function rc4(key, data) {
  const S = new Uint8Array(256);
  for (let i = 0; i < 256; i++) S[i] = i;
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + S[i] + key[i % key.length]) & 0xff;
    [S[i], S[j]] = [S[j], S[i]];
  }
  const out = Buffer.alloc(data.length);
  for (let n = 0, i = 0, j = 0; n < data.length; n++) {
    i = (i + 1) & 0xff;
    j = (j + S[i]) & 0xff;
    [S[i], S[j]] = [S[j], S[i]];
    out[n] = data[n] ^ S[(S[i] + S[j]) & 0xff];
  }
  return out;
}

// Base64 bit layout over `alphabet`, whole 3-byte groups only (no padding).
function encodeGroups(bytes, alphabet) {
  let out = '';
  for (let i = 0; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63] + alphabet[(n >> 12) & 63] + alphabet[(n >> 6) & 63] + alphabet[n & 63];
  }
  return out;
}

// The signature for a stub (32 hex characters); '' for anything else. The draw fixes
// counter, header H, random byte R and key K (tests); left out, they are drawn here.
function pushSignature(stub, { counter = 0, header, random, key } = {}) {
  if (!/^[0-9a-fA-F]{32}$/.test(String(stub))) return '';
  const h = header === undefined ? (crypto.randomInt(2) ? 0x50 : 0x40) : header;
  const r = random === undefined ? crypto.randomInt(255) : random;
  const k = key === undefined ? crypto.randomInt(255) : key;
  const d = crypto.createHash('md5').update(Buffer.from(String(stub), 'hex')).digest();
  const payload = [counter & 0x3f, 0x00, 0x01, 0x0e, 0x45, 0x3f, d[14], d[15], r];
  payload.push(payload.reduce((x, b) => x ^ b, 0));
  const out = Buffer.concat([Buffer.from([h, k]), rc4([k], Buffer.from(payload))]);
  return encodeGroups(out, SIGNATURE_ALPHABET);
}

// A local signer for one session: each signature takes the next counter value.
function localSigner() {
  let counter = 0;
  return (stub) => pushSignature(stub, { counter: counter++ });
}

const SIGNER_ANSWER = /^[A-Za-z0-9+/=_-]{1,256}$/;

// The signed push address. `sign` (stub → signature, may be async) replaces the local
// signature; its failure falls back to the local one. The signature goes in as it is ('+'
// and '/' included), as the web player sends it.
async function pushUrl(roomId, { base = PUSH_URL, userUniqueId = randomUserId(), userAgent, sign } = {}) {
  const params = pushParams(roomId, userUniqueId, userAgent);
  const stub = xMsStub(params);
  let signature = '';
  if (typeof sign === 'function') {
    try {
      signature = String((await sign(stub)) || '');
    } catch {
      signature = '';
    }
    // An outside signer's answer goes into the address raw: only the signature alphabet, bounded.
    if (!SIGNER_ANSWER.test(signature)) signature = '';
  }
  if (!signature) signature = pushSignature(stub);
  return base + '?' + new URLSearchParams(params).toString() + '&signature=' + signature;
}

module.exports = {
  pushUrl,
  pushParams,
  pushSignature,
  localSigner,
  rc4,
  xMsStub,
  randomUserId,
  browserVersion,
  STUB_KEYS,
  PUSH_URL,
  SDK_VERSION,
  SIGNATURE_ALPHABET,
};
