'use strict';
// Fake Huya danmaku socket: records the commands the client sends (WUP calls, register, heartbeat)
// and pushes chats and gifts as TARS commands 7 and 22.

const { decodeStruct, tars } = require('../../src/codec/tars.cjs');
const { CMD, URI } = require('../../src/danmaku/huya_client.cjs');
const { startWsServer } = require('./ws_server.cjs');

function chatNotice({ uid, nick, content }) {
  return tars((w) => {
    w.struct(0, (s) => {
      s.int(0, uid);
      s.int(1, 0);
      s.string(2, nick);
      s.int(3, 1);
      s.string(4, 'https://a.example/' + uid + '.png');
    });
    w.int(1, 1);
    w.int(2, 2);
    w.string(3, content);
  });
}

function giftPacket({ itemId, count, senderUid, senderNick }) {
  return tars((w) => {
    w.int(0, itemId);
    w.string(1, 'pay');
    w.int(2, count);
    w.int(3, 99);
    w.int(4, senderUid);
    w.string(5, '主播');
    w.string(6, senderNick);
  });
}

// items: [{ uri, payload }]; v2 wraps them in WSPushMessage_V2.
function pushCommand(items, v2 = false) {
  const data = v2
    ? tars((w) => {
        w.string(0, 'chat:99');
        w.head(1, 9); // list
        w.int(0, items.length);
        for (const it of items) w.struct(0, (s) => (s.int(0, it.uri), s.bytes(1, it.payload)));
      })
    : tars((w) => (w.int(0, 0), w.int(1, items[0].uri), w.bytes(2, items[0].payload)));
  return tars((w) => (w.int(0, v2 ? CMD.PUSH_V2 : CMD.PUSH), w.bytes(1, data)));
}

async function startHuyaWs() {
  const server = await startWsServer({
    onMessage(conn, data) {
      const cmd = decodeStruct(data);
      conn.commands = conn.commands || [];
      const entry = { type: cmd.get(0) };
      if (entry.type === CMD.REGISTER_GROUP) entry.groups = decodeStruct(cmd.get(1)).get(0);
      if (entry.type === CMD.WUP_REQ) {
        // RequestPacket { 1: version, 4: request id, 5: servant, 6: function, 7: { "tReq": struct at tag 0 } }
        const req = decodeStruct(cmd.get(1));
        const args = decodeStruct(req.get(7)).get(0);
        Object.assign(entry, { version: req.get(1), requestId: req.get(4), servant: req.get(5), func: req.get(6) });
        entry.req = decodeStruct(args.get('tReq')).get(0);
      }
      conn.commands.push(entry);
    },
  });
  server.push = (items, v2) => server.broadcast(pushCommand(items, v2));
  return server;
}

module.exports = { startHuyaWs, chatNotice, giftPacket, URI };
