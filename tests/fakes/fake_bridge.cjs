'use strict';
// A stand-in for the bridge script in tests: it speaks the same JSON-lines protocol on
// standard input and output, and does what a scenario file (first argument) tells it.
// Further arguments (the script path the client wrote) are recorded in the start log.
// The scenario's keys are described in fake_node_bridge.hpp.

const fs = require('fs');

const scenario = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const answers = scenario.answers || {};
const exitCode = scenario.exitCode === undefined ? 1 : scenario.exitCode;

// What the fake saw and did, one JSON record a line, for the test to read back.
function record(obj) {
  if (scenario.log) fs.appendFileSync(scenario.log, JSON.stringify(obj) + '\n');
}
record({ kind: 'start', pid: process.pid, args: process.argv.slice(3) });

// Output is batched and written in order; pipes are written synchronously on Linux, so
// nothing is lost when the process exits right after a write.
let pending = [];
let pendingBytes = 0;
let flushScheduled = false;
function flush() {
  flushScheduled = false;
  if (pending.length === 0) return;
  const text = pending.join('');
  pending = [];
  pendingBytes = 0;
  try {
    process.stdout.write(text);
  } catch (_) {
    // a closed pipe: the client is gone
  }
}
function emit(line) {
  pending.push(line + '\n');
  pendingBytes += line.length + 1;
  if (pendingBytes >= 64 * 1024) flush();
  else if (!flushScheduled) {
    flushScheduled = true;
    setImmediate(flush);
  }
}
function emitJSON(obj) {
  emit(JSON.stringify(obj));
}
function overlong(bytes) {
  // Starts like a JSON object so only its length can get it rejected.
  return '{' + 'x'.repeat(Math.max(0, bytes - 1));
}

function crash() {
  flush();
  if (scenario.crashStderr) process.stderr.write(scenario.crashStderr);
  process.exit(exitCode);
}

if (scenario.stderr) process.stderr.write(scenario.stderr);
if (scenario.crashAfterMs) setTimeout(crash, scenario.crashAfterMs);

function announce() {
  for (const line of scenario.garbageLines || []) emit(line);
  emitJSON({
    ready: true,
    name: 'node-bridge',
    platforms: ['douyin', 'bilibili', 'douyu', 'huya', 'xhs'],
    danmakuPlatforms: ['douyin', 'huya', 'bilibili', 'douyu'],
  });
  if (scenario.overlongLineBytes) emit(overlong(scenario.overlongLineBytes));
  if (scenario.closeStdin) {
    // Stop reading requests but stay alive, so the client's next write finds no reader.
    process.stdin.removeAllListeners('end');
    process.stdin.destroy();
    fs.closeSync(0); // the stream leaves the descriptor itself open
    setInterval(() => {}, 60000);
  }
}
if (scenario.ready !== false) {
  if (scenario.readyDelayMs) setTimeout(announce, scenario.readyDelayMs);
  else announce();
}

// Per-method answer lists are used in turn; the last one repeats.
const answerIndex = {};
function answerFor(method) {
  let answer = answers[method];
  if (Array.isArray(answer)) {
    const i = answerIndex[method] || 0;
    answerIndex[method] = i + 1;
    answer = answer[Math.min(i, answer.length - 1)];
  }
  if (answer) return answer;
  switch (method) {
    case 'ping':
      return { result: { ok: true } };
    case 'platforms':
      return {
        result: {
          platforms: ['douyin', 'bilibili', 'douyu', 'huya', 'xhs'],
          danmakuPlatforms: ['douyin', 'huya', 'bilibili', 'douyu'],
        },
      };
    case 'danmakuStart':
    case 'danmakuStop':
      return { result: { ok: true } };
    default:
      return { error: 'unknown method: ' + method };
  }
}

const subs = new Map(); // subId -> { stopped }

function fill(value, seq) {
  if (value === '$seqn') return seq;
  if (typeof value === 'string') return value.replaceAll('$seq', String(seq));
  if (Array.isArray(value)) return value.map((v) => fill(v, seq));
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value)) out[k] = fill(value[k], seq);
    return out;
  }
  return value;
}

// Waiting pushes, by the method whose request lets them go on.
const gates = new Map(); // method -> [resume functions]

// Pushes the scenario's danmaku to one subscription: the event list `repeat` times, at
// `ratePerSec` lines a second (0: as fast as the pipe takes them), then the closing line.
function runDanmaku(subId, sub) {
  const d = scenario.danmaku || {};
  const events = d.events || [];
  const total = events.length * (d.repeat === undefined ? 1 : d.repeat);
  let seq = 0;
  let paused = false;
  // Writes the next item; false when it pauses the pushes.
  function one() {
    const item = fill(events[seq % events.length], seq);
    seq++;
    if (item && item.$awaitMethod !== undefined) {
      paused = true;
      if (!gates.has(item.$awaitMethod)) gates.set(item.$awaitMethod, []);
      gates.get(item.$awaitMethod).push(() => {
        paused = false;
        next();
      });
      return false;
    }
    if (item && item.$exit !== undefined) {
      flush();
      process.exit(item.$exit);
    }
    if (item && item.$raw !== undefined) emit(item.$raw);
    else if (item && item.$overlong !== undefined) emit(overlong(item.$overlong));
    else if (item && item.$push !== undefined) emitJSON(Object.assign({ subId }, item.$push));
    else emitJSON({ subId, event: item });
    return true;
  }
  function finish() {
    record({ kind: 'danmakuDone', subId, pushed: seq });
    if (sub.stopped) return;
    if (d.closed) {
      subs.delete(subId);
      const line = { subId, closed: true };
      if (d.closeError !== undefined) line.error = d.closeError;
      emitJSON(line);
    }
  }
  const more = () => seq < total && !sub.stopped;
  function burst() {
    for (let n = 0; n < 512 && more(); n++) {
      if (!one()) return flush();
    }
    flush();
    if (more()) setImmediate(burst);
    else finish();
  }
  let timer = null;
  let start = 0;
  let base = 0;
  function paced() {
    const due = Math.min(total, base + Math.floor(((Date.now() - start) * d.ratePerSec) / 1000));
    while (seq < due && !sub.stopped) {
      if (!one()) break;
    }
    flush();
    if (paused || !more()) {
      clearInterval(timer);
      if (!paused) finish();
    }
  }
  function next() {
    if (!d.ratePerSec) return burst();
    start = Date.now();
    base = seq;
    timer = setInterval(paced, 5);
  }
  next();
}

let requests = 0;
function handle(req) {
  requests++;
  if (scenario.recordRequests !== false) record({ kind: 'request', request: req });
  if (scenario.crashAfterRequests && requests >= scenario.crashAfterRequests) return crash();

  const method = req.method;
  const params = req.params || {};
  const answer = answerFor(method);
  const reply = () => {
    for (const line of answer.before || []) emit(line);
    if (answer.overlongBefore) emit(overlong(answer.overlongBefore));
    if (answer.noAnswer) return;
    if (method === 'danmakuStart' && !answer.error) {
      if (!params.subId || !params.platform || !params.roomId) {
        return emitJSON({ id: req.id, error: 'missing subId/platform/roomId' });
      }
      if (subs.has(params.subId)) return emitJSON({ id: req.id, error: 'subId already exists: ' + params.subId });
      const sub = { stopped: false };
      subs.set(params.subId, sub);
      emitJSON({ id: req.id, result: answer.result === undefined ? { ok: true } : answer.result });
      return runDanmaku(params.subId, sub);
    }
    if (method === 'danmakuStop' && !answer.error) {
      const sub = subs.get(params.subId);
      if (sub) {
        sub.stopped = true;
        subs.delete(params.subId);
      }
    }
    if (answer.error !== undefined) return emitJSON({ id: req.id, error: answer.error });
    if (answer.echo) return emitJSON({ id: req.id, result: req.params === undefined ? null : req.params });
    emitJSON({ id: req.id, result: answer.result === undefined ? null : answer.result });
  };
  const release = () => {
    const waiting = gates.get(method) || [];
    gates.delete(method);
    for (const resume of waiting) resume();
  };
  if (answer.delayMs) {
    setTimeout(() => {
      reply();
      release();
    }, answer.delayMs);
  } else {
    reply();
    release();
  }
}

let buffered = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  buffered += chunk;
  let nl;
  while ((nl = buffered.indexOf('\n')) >= 0) {
    const line = buffered.slice(0, nl).trim();
    buffered = buffered.slice(nl + 1);
    if (!line) continue;
    let req;
    try {
      req = JSON.parse(line);
    } catch (_) {
      continue;
    }
    handle(req);
  }
});
process.stdin.on('end', () => {
  flush();
  process.exit(0);
});
