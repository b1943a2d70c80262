'use strict';
// `a_bogus`, the signature Douyin's web API wants on calls such as the room enter call; the
// same construction as the native client's (src/danmaku/douyin/a_bogus.cpp), from the public
// outline of the page's script. No input→output pair has been published, so only its parts
// are known good (SM3, RC4, the alphabets); the enter call retries without it.
//
//   1. q = SM3(SM3(query + "cus"))[21..22], b = SM3(SM3(body + "cus"))[21..22],
//      u = SM3(base64_ua(RC4([0, 1, 14], User-Agent)))[23..24]
//   2. the value table (44 bytes, slots below), then the fingerprint, then an XOR checksum
//   3. RC4 with the key "y", a 12-byte prefix in front, base64 over ALPHABET with '='.

const crypto = require('node:crypto');
const { rc4 } = require('../danmaku/douyin_sign.cjs');

const UA_ALPHABET = 'ckdp1h4ZKsUB80/Mfvw36XIgR25+WQAlEi7NLboqYTOPuzmFjJnryx9HVGDaStCe';
const ALPHABET = 'Dkdpgh2ZmsQB80/MfvV36XI1R45-WUAlEixNLwoqYTOPuzKFjJnry79HbGcaStCe';
const FINGERPRINT = '1536|747|1536|834|0|30|0|0|1536|834|1536|864|1525|747|24|24|Win32';
// Slots of the value table; the ones the outline does not name stay 0.
const SLOT = { start: 0, options: 6, query: 9, body: 11, userAgent: 13, end: 15, page: 21, aid: 25, fpLength: 29 };

function sm3(data) {
  return crypto.createHash('sm3').update(data).digest();
}

// Base64 bit layout over `alphabet`, '=' padded.
function encode(bytes, alphabet) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const left = bytes.length - i;
    const n = (bytes[i] << 16) | ((left > 1 ? bytes[i + 1] : 0) << 8) | (left > 2 ? bytes[i + 2] : 0);
    out += alphabet[(n >> 18) & 63] + alphabet[(n >> 12) & 63];
    out += left > 1 ? alphabet[(n >> 6) & 63] : '=';
    out += left > 2 ? alphabet[n & 63] : '=';
  }
  return out;
}

function putTime(t, at, ms) {
  const v = BigInt(Math.trunc(ms));
  [24n, 16n, 8n, 0n, 32n, 40n].forEach((shift, i) => (t[at + i] = Number((v >> shift) & 0xffn)));
}

function putU32(t, at, v) {
  for (let i = 0; i < 4; i++) t[at + i] = (v >>> (24 - 8 * i)) & 0xff;
}

function values({ query = '', body = '', userAgent = '', fingerprint = FINGERPRINT, startMs = 0, endMs = 0, pageId = 0, aid = 6383 }) {
  const t = new Uint8Array(44);
  const q = sm3(sm3(query + 'cus'));
  const b = sm3(sm3(body + 'cus'));
  const u = sm3(encode(rc4([0, 1, 14], Buffer.from(userAgent, 'utf8')), UA_ALPHABET));
  putTime(t, SLOT.start, startMs);
  t.set([0, 1, 14], SLOT.options);
  t.set([q[21], q[22]], SLOT.query);
  t.set([b[21], b[22]], SLOT.body);
  t.set([u[23], u[24]], SLOT.userAgent);
  putTime(t, SLOT.end, endMs);
  putU32(t, SLOT.page, pageId);
  putU32(t, SLOT.aid, aid);
  const fpLen = Buffer.byteLength(fingerprint);
  t.set([(fpLen >> 8) & 0xff, fpLen & 0xff], SLOT.fpLength);
  return t;
}

// opts: query, body, userAgent, fingerprint, startMs, endMs, pageId, aid, prefix (12 bytes;
// drawn at random otherwise).
function aBogus(opts) {
  const fingerprint = opts.fingerprint === undefined ? FINGERPRINT : opts.fingerprint;
  const plain = Buffer.concat([Buffer.from(values({ ...opts, fingerprint })), Buffer.from(fingerprint, 'utf8')]);
  const check = plain.reduce((x, c) => x ^ c, 0);
  const prefix = opts.prefix && opts.prefix.length === 12 ? Buffer.from(opts.prefix) : crypto.randomBytes(12);
  return encode(Buffer.concat([prefix, rc4([0x79], Buffer.concat([plain, Buffer.from([check])]))]), ALPHABET);
}

module.exports = { aBogus, values, encode, sm3, ALPHABET, UA_ALPHABET, FINGERPRINT, SLOT };
