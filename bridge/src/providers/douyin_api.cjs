'use strict';
// Requests to Douyin's live web site (request building only; answers are read by
// douyin_parse.cjs). Endpoints, as the web pages use them:
//   GET https://live.douyin.com/                              anonymous "ttwid" cookie
//   GET https://live.douyin.com/webcast/room/web/enter/?…&web_rid=…&msToken=…&a_bogus=…
//                                                             room, owner, streams (cookie
//                                                             also __ac_nonce; asked again
//                                                             unsigned when the signed call
//                                                             gets nothing readable, and
//                                                             unsigned first for a while
//                                                             after that)
//   GET https://webcast.amemv.com/webcast/room/reflow/info/?…         room of a share link

const crypto = require('node:crypto');
const { setCookies, addCookie } = require('../net/http.cjs');
const { aBogus } = require('./douyin_abogus.cjs');
const { BROWSER_USER_AGENT } = require('../util.cjs');

const LIVE_ROOT = 'https://live.douyin.com/';
const ENTER_URL = 'https://live.douyin.com/webcast/room/web/enter/';
const REFLOW_URL = 'https://webcast.amemv.com/webcast/room/reflow/info/';
const TTWID_TTL_MS = 2 * 3600 * 1000;
const UNSIGNED_FIRST_MS = 30 * 60 * 1000;

function enterQuery(webRid) {
  return {
    aid: '6383',
    app_name: 'douyin_web',
    live_id: '1',
    device_platform: 'web',
    language: 'zh-CN',
    enter_from: 'web_live',
    cookie_enabled: 'true',
    screen_width: '1920',
    screen_height: '1080',
    browser_language: 'zh-CN',
    browser_platform: 'Win32',
    browser_name: 'Chrome',
    browser_version: '120.0.0.0',
    web_rid: webRid,
  };
}

function randomText(alphabet, n) {
  let out = '';
  for (let i = 0; i < n; i++) out += alphabet[crypto.randomInt(alphabet.length)];
  return out;
}

// Page tokens as the web page sends them: msToken 182 characters of [A-Za-z0-9_-],
// __ac_nonce 21 hex characters.
function pageTokens() {
  return {
    msToken: randomText('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-', 182),
    acNonce: randomText('0123456789abcdef', 21),
  };
}

function createDouyinApi(http, { now = Date.now } = {}) {
  const ttwid = { value: '', expires: 0, pending: null };

  async function fetchTtwid() {
    const res = await http.request('抖音首页', LIVE_ROOT);
    const v = setCookies(res.headers).ttwid;
    if (!v) throw new Error('抖音未返回 ttwid Cookie');
    ttwid.value = v;
    ttwid.expires = now() + TTWID_TTL_MS;
    return v;
  }

  // The caller's cookie, with an anonymous ttwid added when it has none. Concurrent
  // callers share one fetch.
  async function cookieWithTtwid(cookie) {
    if (/(^|;\s*)ttwid=/.test(cookie || '')) return cookie;
    if (!(ttwid.value && now() < ttwid.expires)) {
      if (!ttwid.pending) ttwid.pending = fetchTtwid().finally(() => (ttwid.pending = null));
      await ttwid.pending;
    }
    return addCookie(cookie, 'ttwid', ttwid.value);
  }

  // When the signed call was last refused: until then calls go unsigned first (signed second).
  let unsignedFirstUntil = 0;

  // Signed first; Douyin answers a wrong a_bogus with an empty body or a 4xx and often
  // tolerates a missing one, so an answer we cannot use is asked for again without signing,
  // and later calls start unsigned for UNSIGNED_FIRST_MS.
  async function enterRoom(webRid, cookie) {
    const tokens = pageTokens();
    const full = addCookie(await cookieWithTtwid(cookie), '__ac_nonce', tokens.acNonce);
    const headers = { Referer: LIVE_ROOT + webRid, Accept: 'application/json' };
    const query = { ...enterQuery(webRid), msToken: tokens.msToken };
    const signedCall = async () => {
      const t = now();
      const sig = aBogus({ query: new URLSearchParams(query).toString(), userAgent: BROWSER_USER_AGENT, startMs: t - 3, endMs: t });
      const body = await http.json('抖音直播间接口', ENTER_URL, { query: { ...query, a_bogus: sig }, cookie: full, headers });
      if (body && body.status_code === 0) return body;
      throw new Error('抖音直播间接口未返回可用数据');
    };
    const plainCall = () => http.json('抖音直播间接口', ENTER_URL, { query: enterQuery(webRid), cookie: full, headers });
    if (now() < unsignedFirstUntil) {
      let answer;
      let failure = null;
      try {
        answer = await plainCall();
        if (answer && answer.status_code === 0) return answer;
      } catch (err) {
        failure = err;
      }
      try {
        const body = await signedCall();
        unsignedFirstUntil = 0; // the signed call works again
        return body;
      } catch {
        // the unsigned outcome stands
      }
      if (failure) throw failure;
      return answer;
    }
    try {
      return await signedCall();
    } catch {
      unsignedFirstUntil = now() + UNSIGNED_FIRST_MS;
    }
    return plainCall();
  }

  async function reflowInfo(roomId, secUserId) {
    return http.json('抖音分享直播间接口', REFLOW_URL, {
      query: { type_id: '0', live_id: '1', room_id: roomId, sec_user_id: secUserId || '', version_code: '99.99.99', app_id: '1128' },
    });
  }

  return { cookieWithTtwid, enterRoom, reflowInfo, shortLink: (url) => http.location('抖音短链接', url) };
}

module.exports = { createDouyinApi, LIVE_ROOT };
