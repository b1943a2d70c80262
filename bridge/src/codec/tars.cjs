'use strict';
// TARS, the tagged binary encoding of Huya's danmaku socket. Every field starts with a head
// byte: the tag in the high nibble (15 = the tag follows in the next byte) and the type in
// the low one. Integers are big-endian and written in the smallest type that holds them.
//
// Decoding is generic: a struct becomes a Map tag → value (nested structs as Maps, lists as
// arrays, byte lists as Buffers, strings as text); callers pick the tags they know.

const T = {
  INT8: 0,
  INT16: 1,
  INT32: 2,
  INT64: 3,
  FLOAT: 4,
  DOUBLE: 5,
  STRING1: 6,
  STRING4: 7,
  MAP: 8,
  LIST: 9,
  STRUCT_BEGIN: 10,
  STRUCT_END: 11,
  ZERO: 12,
  SIMPLE_LIST: 13,
};

class TarsReader {
  constructor(buf) {
    this.buf = buf;
    this.pos = 0;
  }

  need(n) {
    if (this.pos + n > this.buf.length) throw new Error('tars: field past the end');
  }

  head() {
    this.need(1);
    const b = this.buf[this.pos++];
    let tag = b >> 4;
    const type = b & 0x0f;
    if (tag === 15) {
      this.need(1);
      tag = this.buf[this.pos++];
    }
    return { tag, type };
  }

  value(type) {
    const b = this.buf;
    switch (type) {
      case T.INT8:
        this.need(1);
        return b.readInt8(this.pos++);
      case T.INT16:
        this.need(2);
        this.pos += 2;
        return b.readInt16BE(this.pos - 2);
      case T.INT32:
        this.need(4);
        this.pos += 4;
        return b.readInt32BE(this.pos - 4);
      case T.INT64:
        this.need(8);
        this.pos += 8;
        return Number(b.readBigInt64BE(this.pos - 8));
      case T.FLOAT:
        this.need(4);
        this.pos += 4;
        return b.readFloatBE(this.pos - 4);
      case T.DOUBLE:
        this.need(8);
        this.pos += 8;
        return b.readDoubleBE(this.pos - 8);
      case T.STRING1:
      case T.STRING4: {
        const len = type === T.STRING1 ? this.value(T.INT8) & 0xff : this.value(T.INT32);
        this.need(len);
        this.pos += len;
        return b.toString('utf8', this.pos - len, this.pos);
      }
      case T.MAP: {
        const n = this.int();
        const m = new Map();
        for (let i = 0; i < n; i++) {
          const k = this.field().value;
          m.set(k, this.field().value);
        }
        return m;
      }
      case T.LIST: {
        const n = this.int();
        const out = [];
        for (let i = 0; i < n; i++) out.push(this.field().value);
        return out;
      }
      case T.STRUCT_BEGIN:
        return this.struct(true);
      case T.ZERO:
        return 0;
      case T.SIMPLE_LIST: {
        this.head(); // the element type: always bytes
        const len = this.int();
        this.need(len);
        this.pos += len;
        return b.subarray(this.pos - len, this.pos);
      }
      default:
        throw new Error('tars: unknown type ' + type);
    }
  }

  int() {
    const { type } = this.head();
    return this.value(type);
  }

  field() {
    const { tag, type } = this.head();
    return { tag, value: this.value(type) };
  }

  // Fields up to the end of the buffer, or up to STRUCT_END when nested.
  struct(nested = false) {
    const m = new Map();
    while (this.pos < this.buf.length) {
      const { tag, type } = this.head();
      if (type === T.STRUCT_END) return m;
      m.set(tag, this.value(type));
    }
    if (nested) throw new Error('tars: struct without end');
    return m;
  }
}

function decodeStruct(buf) {
  return new TarsReader(buf).struct();
}

class TarsWriter {
  constructor() {
    this.parts = [];
  }

  head(tag, type) {
    this.parts.push(tag < 15 ? Buffer.from([(tag << 4) | type]) : Buffer.from([0xf0 | type, tag]));
  }

  int(tag, n) {
    // A BigInt beyond 32 bits is written as it is: through Number it would lose digits past 2^53.
    if (typeof n === 'bigint' && (n < -2147483648n || n > 2147483647n)) {
      this.head(tag, T.INT64);
      const buf = Buffer.alloc(8);
      buf.writeBigInt64BE(n);
      this.parts.push(buf);
      return;
    }
    const v = Number(n);
    if (v === 0) return this.head(tag, T.ZERO);
    let buf;
    if (v >= -128 && v <= 127) {
      this.head(tag, T.INT8);
      buf = Buffer.alloc(1);
      buf.writeInt8(v);
    } else if (v >= -32768 && v <= 32767) {
      this.head(tag, T.INT16);
      buf = Buffer.alloc(2);
      buf.writeInt16BE(v);
    } else if (v >= -2147483648 && v <= 2147483647) {
      this.head(tag, T.INT32);
      buf = Buffer.alloc(4);
      buf.writeInt32BE(v);
    } else {
      this.head(tag, T.INT64);
      buf = Buffer.alloc(8);
      buf.writeBigInt64BE(BigInt(Math.trunc(v)));
    }
    this.parts.push(buf);
  }

  bool(tag, b) {
    this.int(tag, b ? 1 : 0);
  }

  string(tag, s) {
    const bytes = Buffer.from(String(s), 'utf8');
    if (bytes.length < 256) {
      this.head(tag, T.STRING1);
      this.parts.push(Buffer.from([bytes.length]));
    } else {
      this.head(tag, T.STRING4);
      const len = Buffer.alloc(4);
      len.writeInt32BE(bytes.length);
      this.parts.push(len);
    }
    this.parts.push(bytes);
  }

  bytes(tag, buf) {
    this.head(tag, T.SIMPLE_LIST);
    this.head(0, T.INT8);
    this.int(0, buf.length);
    this.parts.push(Buffer.from(buf));
  }

  // `write(writer)` fills the nested struct.
  struct(tag, write) {
    this.head(tag, T.STRUCT_BEGIN);
    write(this);
    this.head(0, T.STRUCT_END);
  }

  stringList(tag, list) {
    this.head(tag, T.LIST);
    this.int(0, list.length);
    for (const s of list) this.string(0, s);
  }

  // map<string, bytes> (Buffer values) or map<string, string> (anything else, as text).
  map(tag, entries) {
    const list = Object.entries(entries || {});
    this.head(tag, T.MAP);
    this.int(0, list.length);
    for (const [k, v] of list) {
      this.string(0, k);
      if (Buffer.isBuffer(v)) this.bytes(1, v);
      else this.string(1, v);
    }
  }

  toBuffer() {
    return Buffer.concat(this.parts);
  }
}

// Builds a buffer with a writer: tars((w) => { w.int(0, 1); ... }).
function tars(fill) {
  const w = new TarsWriter();
  fill(w);
  return w.toBuffer();
}

module.exports = { TarsReader, TarsWriter, decodeStruct, tars, TYPES: T };
