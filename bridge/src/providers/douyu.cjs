'use strict';
// Douyu live provider. Named rooms (douyu.com/<name>) are read from their page for the
// numeric id; quality values are Douyu's "rate" numbers (0 source, 2, 3, 4). Streams come
// from getEncryption + getH5PlayV1 first, from the room script + getH5Play when that fails.

const { createDouyuApi } = require('./douyu_api.cjs');
const P = require('./douyu_parse.cjs');
const { signParams, parseEncAnswer, parseEncryption, signAuth, deviceId } = require('./douyu_sign.cjs');
const { Recorder, providerHttp } = require('./recorder.cjs');
const { text, errorMessage } = require('../util.cjs');

function create(deps = {}) {
  let api = null;
  const douyu = () => api || (api = createDouyuApi(providerHttp(deps)));
  const now = deps.now || Date.now;

  async function numericId(room, cookie) {
    if (/^\d+$/.test(room)) return room;
    return P.roomIdFromPage(await douyu().page(room, cookie));
  }

  async function roomInfo(rid, cookie) {
    const info = P.parseBetard(await douyu().betard(rid, cookie));
    if (!info) throw new Error('斗鱼直播间不存在: ' + rid);
    return info;
  }

  async function streamV1(rid, rate, cookie) {
    const did = deviceId(cookie);
    const enc = parseEncryption(await douyu().encryption(did, cookie));
    const tt = Math.floor(now() / 1000);
    const form = { enc_data: enc.encData, tt: String(tt), did, auth: signAuth(enc, rid, tt), cdn: '', rate, hevc: '0', fa: '0', ive: '0' };
    return P.parseH5Play(await douyu().h5PlayV1(rid, form, cookie));
  }

  async function streamByScript(rid, rate, cookie) {
    const script = parseEncAnswer(await douyu().signScript(rid, cookie), rid);
    const signed = signParams(script, rid, undefined, Math.floor(now() / 1000));
    const form = { ...signed, cdn: '', rate, iar: '1', ive: '0', hevc: '0', fa: '0' };
    return P.parseH5Play(await douyu().h5Play(rid, form, cookie));
  }

  return {
    async resolveChannel(url) {
      const room = P.roomFromUrl(url);
      if (!room) return null;
      const rid = await numericId(room, '');
      if (!rid) return null;
      const info = P.parseBetard(await douyu().betard(rid, ''));
      if (!info) return null;
      return { id: info.roomId, title: info.title, owner: info.owner };
    },

    createRecorder(options) {
      return new Recorder(options, {
        async liveInfo(rec) {
          const info = await roomInfo(await numericId(rec.channelId, rec.auth), rec.auth);
          return { channelId: info.roomId, ...info };
        },
        async stream(rec) {
          const rid = await numericId(rec.channelId, rec.auth);
          const rate = text(rec.quality) === '' ? '0' : text(rec.quality);
          let current;
          try {
            current = await streamV1(rid, rate, rec.auth);
            if (current) return current;
          } catch (err) {
            current = err;
          }
          try {
            return await streamByScript(rid, rate, rec.auth);
          } catch (err) {
            if (current instanceof Error) throw new Error(errorMessage(current) + '; ' + errorMessage(err));
            throw err;
          }
        },
      });
    },
  };
}

module.exports = { ...create(), create };
