'use strict';
// Douyu's stream signing, two generations.
//
// Current (getEncryption + getH5PlayV1): getEncryption?did= hands out { rand_str, key,
// enc_time, enc_data, is_special }; the form's `auth` is an MD5 chain over it (signAuth).
//
// Older (homeH5Enc + getH5Play): the site hands out, per room, a small obfuscated script
// (homeH5Enc) defining ub98484234(rid, did, tt), which returns the signed form fields
// ("v=…&did=…&tt=…&sign=…") and calls CryptoJS.MD5 on the way. We run that script in a
// separate V8 context with only an MD5 stand-in and a time limit, and call the function.

const vm = require('node:vm');
const crypto = require('node:crypto');

const SIGN_FUNCTION = 'ub98484234';
const TIME_LIMIT_MS = 2000;
// The anonymous device id the web player uses before it has one of its own.
const ANONYMOUS_DID = '10000000000000000000000000001501';

function md5(s) {
  return crypto.createHash('md5').update(String(s)).digest('hex');
}

// The homeH5Enc answer → the room's script.
function parseEncAnswer(body, rid) {
  const js = body && body.error === 0 && body.data && body.data['room' + rid];
  if (!js) throw new Error('斗鱼签名脚本获取失败');
  return String(js);
}

// Runs the room's script; → the form fields as an object.
function signParams(script, rid, did = ANONYMOUS_DID, tt = Math.floor(Date.now() / 1000)) {
  const sandbox = {
    CryptoJS: { MD5: (s) => ({ toString: () => md5(s) }) },
  };
  const ctx = vm.createContext(sandbox, { codeGeneration: { strings: true, wasm: false } });
  let out;
  try {
    vm.runInContext(script, ctx, { timeout: TIME_LIMIT_MS });
    sandbox.__args = [String(rid), String(did), String(tt)];
    out = vm.runInContext(SIGN_FUNCTION + '.apply(null, __args)', ctx, { timeout: TIME_LIMIT_MS });
  } catch (err) {
    throw new Error('斗鱼签名脚本执行失败: ' + (err && err.message ? err.message : String(err)));
  }
  const fields = Object.fromEntries(new URLSearchParams(String(out || '')));
  if (!fields.sign) throw new Error('斗鱼签名脚本没有给出签名');
  return fields;
}

// The getEncryption answer → its signing material.
function parseEncryption(body) {
  const d = body && body.error === 0 && body.data;
  if (!d) throw new Error('斗鱼加密参数获取失败: ' + ((body && body.msg) || (body && body.error)));
  const times = Number(d.enc_time);
  const enc = { randStr: d.rand_str, key: d.key, encData: d.enc_data, encTime: times, isSpecial: Number(d.is_special) === 1 };
  if (typeof enc.randStr !== 'string' || typeof enc.key !== 'string' || typeof enc.encData !== 'string') {
    throw new Error('斗鱼加密参数不完整');
  }
  if (!Number.isInteger(times) || times < 0 || times > 10000) throw new Error('斗鱼加密参数 enc_time 超出范围: ' + d.enc_time);
  return enc;
}

// auth = MD5(u + key + salt), u = rand_str hashed enc_time times with the key appended each
// time; the salt is rid + tt unless the room is "special".
function signAuth(enc, rid, tt) {
  let u = enc.randStr;
  for (let i = 0; i < enc.encTime; i++) u = md5(u + enc.key);
  return md5(u + enc.key + (enc.isSpecial ? '' : String(rid) + String(tt)));
}

// The device id in the user's cookie (dy_did), else the anonymous one.
function deviceId(cookie) {
  const m = /(?:^|;)\s*dy_did=([0-9A-Za-z]+)/.exec(cookie || '');
  return m ? m[1] : ANONYMOUS_DID;
}

module.exports = { signParams, parseEncAnswer, parseEncryption, signAuth, deviceId, md5, ANONYMOUS_DID };
