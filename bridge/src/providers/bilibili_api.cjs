'use strict';
// Requests to Bilibili (request building and signing; answers are read by
// bilibili_parse.cjs). Endpoints:
//   GET https://api.bilibili.com/x/frontend/finger/spi                 device cookie buvid3
//   GET https://www.bilibili.com/                                      buvid3 from Set-Cookie (fallback)
//   GET https://api.bilibili.com/x/web-interface/nav                   WBI keys; data.mid of a login
//   GET https://api.live.bilibili.com/room/v1/Room/room_init?id=       short id → room id
//   GET https://api.live.bilibili.com/xlive/web-room/v1/index/getInfoByRoom      (WBI)
//   GET https://api.live.bilibili.com/xlive/web-room/v2/index/getRoomPlayInfo
//   GET https://api.live.bilibili.com/xlive/web-room/v1/index/getDanmuInfo       (WBI)

const { parseNavKeys, signQuery } = require('./bilibili_wbi.cjs');
const { errorMessage } = require('../util.cjs');
const { setCookies } = require('../net/http.cjs');

const API = 'https://api.bilibili.com';
const LIVE_API = 'https://api.live.bilibili.com';
const LIVE_ROOT = 'https://live.bilibili.com/';
const HOME = 'https://www.bilibili.com/';
const BUVID_TTL_MS = 24 * 3600 * 1000;
const WBI_TTL_MS = 6 * 3600 * 1000;

function createBilibiliApi(http, { now = Date.now } = {}) {
  const buvid = { value: '', at: 0 };
  const wbi = { keys: null, at: 0 };
  const headers = { Referer: LIVE_ROOT, Origin: 'https://live.bilibili.com' };

  // The buvid3 device cookie, fetched at most once a day: from the finger endpoint, else
  // from the cookie the home page sets. The finger endpoint's error is the one reported.
  async function buvid3() {
    if (buvid.value && now() - buvid.at < BUVID_TTL_MS) return buvid.value;
    let v;
    try {
      v = await fingerBuvid3();
    } catch (err) {
      v = await homeBuvid3().catch(() => '');
      if (!v) throw err;
    }
    buvid.value = v;
    buvid.at = now();
    return buvid.value;
  }

  async function homeBuvid3() {
    const res = await http.request('B站首页', HOME);
    return String(setCookies(res.headers).buvid3 || '');
  }

  async function fingerBuvid3() {
    let res;
    try {
      res = await http.request('B站设备指纹接口', API + '/x/frontend/finger/spi');
    } catch (err) {
      throw new Error('获取 buvid3 失败: ' + errorMessage(err));
    }
    if (res.status < 200 || res.status > 299) throw new Error('获取 buvid3 失败: ' + res.status);
    let body = null;
    try {
      body = JSON.parse(res.text);
    } catch {
      // reported below as a missing value
    }
    const v = body && body.data && body.data.b_3;
    if (!v) throw new Error('buvid3 响应缺少 b_3');
    return String(v);
  }

  // The logged-in user's uid for a cookie (nav's data.mid), or 0 when the cookie logs no one in.
  async function loginUid(cookie) {
    const nav = await http.json('B站导航接口', API + '/x/web-interface/nav', { cookie, headers });
    const data = (nav && nav.data) || {};
    const mid = Number(data.mid);
    return data.isLogin !== false && Number.isSafeInteger(mid) && mid > 0 ? mid : 0;
  }

  // WBI keys, cached; a failure leaves requests unsigned rather than failing them.
  async function wbiKeys(cookie) {
    if (wbi.keys && now() - wbi.at < WBI_TTL_MS) return wbi.keys;
    try {
      const keys = parseNavKeys(await http.json('B站导航接口', API + '/x/web-interface/nav', { cookie, headers }));
      if (keys.imgKey && keys.subKey) {
        wbi.keys = keys;
        wbi.at = now();
      }
    } catch {
      // unsigned below
    }
    return wbi.keys;
  }

  async function signed(params, cookie) {
    const keys = await wbiKeys(cookie);
    return keys ? signQuery(params, keys, Math.floor(now() / 1000)) : params;
  }

  return {
    buvid3,
    loginUid,
    roomInit: (id, cookie) => http.json('B站房间接口', LIVE_API + '/room/v1/Room/room_init', { query: { id }, cookie, headers }),
    infoByRoom: async (roomId, cookie) =>
      http.json('B站直播间信息接口', LIVE_API + '/xlive/web-room/v1/index/getInfoByRoom', {
        query: await signed({ room_id: roomId }, cookie),
        cookie,
        headers,
      }),
    playInfo: (roomId, qn, cookie) =>
      http.json('B站取流接口', LIVE_API + '/xlive/web-room/v2/index/getRoomPlayInfo', {
        query: { room_id: roomId, protocol: '0,1', format: '0,1,2', codec: '0,1', qn, platform: 'web', ptype: '8', dolby: '5', panorama: '1' },
        cookie,
        headers,
      }),
    danmuInfo: async (roomId, cookie) =>
      http.json('B站弹幕服务器接口', LIVE_API + '/xlive/web-room/v1/index/getDanmuInfo', {
        query: await signed({ id: roomId, type: '0', web_location: '444.8' }, cookie),
        cookie,
        headers,
      }),
  };
}

module.exports = { createBilibiliApi, LIVE_ROOT };
