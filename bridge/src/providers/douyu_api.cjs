'use strict';
// Requests to Douyu (answers are read by douyu_parse.cjs, signing is douyu_sign.cjs).
// Endpoints:
//   GET  https://www.douyu.com/<room>                           page (named rooms)
//   GET  https://www.douyu.com/betard/<rid>                     room and anchor
//   GET  https://www.douyu.com/wgapi/livenc/liveweb/websec/getEncryption?did=<did>   signing material
//   POST https://www.douyu.com/lapi/live/getH5PlayV1/<rid>      stream (enc_data, tt, did, auth, …)
//   GET  https://www.douyu.com/swf_api/homeH5Enc?rids=<rid>     the room's signing script (older path)
//   POST https://www.douyu.com/lapi/live/getH5Play/<rid>        stream (script-signed form, older path)

const WEB_ROOT = 'https://www.douyu.com/';

function createDouyuApi(http) {
  const headers = { Referer: WEB_ROOT };
  return {
    page: (room, cookie) => http.text('斗鱼直播间页面', WEB_ROOT + encodeURIComponent(room), { cookie, headers }),
    betard: (rid, cookie) => http.json('斗鱼直播间接口', WEB_ROOT + 'betard/' + rid, { cookie, headers }),
    signScript: (rid, cookie) => http.json('斗鱼签名接口', WEB_ROOT + 'swf_api/homeH5Enc', { query: { rids: rid }, cookie, headers }),
    encryption: (did, cookie) =>
      http.json('斗鱼加密参数接口', WEB_ROOT + 'wgapi/livenc/liveweb/websec/getEncryption', { query: { did }, cookie, headers }),
    h5PlayV1: (rid, form, cookie) =>
      http.json('斗鱼取流接口', WEB_ROOT + 'lapi/live/getH5PlayV1/' + rid, {
        method: 'POST',
        form,
        cookie,
        headers: { ...headers, Referer: WEB_ROOT + rid },
      }),
    h5Play: (rid, form, cookie) =>
      http.json('斗鱼取流接口', WEB_ROOT + 'lapi/live/getH5Play/' + rid, {
        method: 'POST',
        form,
        cookie,
        headers: { ...headers, Referer: WEB_ROOT + rid },
      }),
  };
}

module.exports = { createDouyuApi, WEB_ROOT };
