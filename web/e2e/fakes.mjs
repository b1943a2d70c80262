// Local stand-ins for the outside services the screens reach through the backend: media
// generated with ffmpeg, a small static HTTP server, an HTTP-FLV live server and a fake node
// bridge (the repository's tests/fakes/fake_bridge.cjs behind a "node" shim).
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

const lavfi = ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440']
const codecs = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac']

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] })
}

// Writes an MP4, an HLS playlist with 2-second segments and an FLV, each `secs` long.
export function makeMedia(dir, secs = 6) {
  fs.mkdirSync(path.join(dir, 'hls'), { recursive: true })
  ffmpeg([...lavfi, '-t', String(secs), ...codecs, '-movflags', '+faststart', path.join(dir, 'v.mp4')])
  ffmpeg([
    ...lavfi, '-t', String(secs), ...codecs, '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', path.join(dir, 'hls', 'seg%03d.ts'), path.join(dir, 'hls', 'index.m3u8'),
  ])
  ffmpeg([...lavfi, '-t', String(secs), ...codecs, '-f', 'flv', path.join(dir, 'live.flv')])
}

const types = { '.mp4': 'video/mp4', '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t', '.flv': 'video/x-flv' }

// A server on 127.0.0.1: `routes` answers by path first ({type, body} or a function of the
// request), else files under `dir`.
export async function startServer(dir, routes = {}) {
  const hits = []
  const srv = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x')
    hits.push(u.pathname + u.search)
    let r = routes[u.pathname]
    if (typeof r === 'function') r = r(u, req)
    if (r) {
      res.writeHead(r.status ?? 200, { 'Content-Type': r.type ?? 'application/json', 'Access-Control-Allow-Origin': '*' })
      return res.end(typeof r.body === 'string' ? r.body : JSON.stringify(r.body))
    }
    const file = path.join(dir, path.normalize(u.pathname).replace(/^(\.\.[/\\])+/, ''))
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404)
      return res.end()
    }
    res.writeHead(200, {
      'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
      'Content-Length': fs.statSync(file).size,
      'Access-Control-Allow-Origin': '*',
    })
    fs.createReadStream(file).pipe(res)
  })
  await new Promise((r) => srv.listen(0, '127.0.0.1', r))
  const base = `http://127.0.0.1:${srv.address().port}`
  return { base, hits, close: () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(r) }) }
}

// A few seconds of test picture and tone as FLV (H.264 + AAC), made with ffmpeg.
export function makeFlv(dir, seconds = 6) {
  const out = path.join(dir, 'fixture.flv')
  ffmpeg([...lavfi, '-t', String(seconds), ...codecs, '-f', 'flv', out])
  return fs.readFileSync(out)
}

// Serves the FLV at /live/stream.flv, paced so that it lasts about `seconds`, like a live room.
export function startFlvServer(bytes, seconds = 30) {
  const perTick = Math.max(1, Math.ceil(bytes.length / (seconds * 10)))
  const server = http.createServer((req, res) => {
    if (!req.url.startsWith('/live/stream.flv')) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': 'video/x-flv' })
    let off = 0
    const timer = setInterval(() => {
      if (off >= bytes.length) {
        clearInterval(timer)
        res.end()
        return
      }
      res.write(bytes.subarray(off, off + perTick))
      off += perTick
    }, 100)
    res.on('close', () => clearInterval(timer))
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}/live/stream.flv`
      resolve({
        url,
        close: () => new Promise((r) => {
          server.closeAllConnections?.()
          server.close(r)
        }),
      })
    })
  })
}

// Writes a scenario and a "node" shim that runs the fake bridge with it; answer
// VANTREL_NODE_PATH with the returned path.
export function fakeBridge(dir, scenario) {
  fs.mkdirSync(dir, { recursive: true })
  const scenarioPath = path.join(dir, 'scenario.json')
  const write = (s) => fs.writeFileSync(scenarioPath, JSON.stringify({ ...s, log: path.join(dir, 'bridge.log') }))
  write(scenario)
  const script = path.join(repo, 'tests', 'fakes', 'fake_bridge.cjs')
  const nodePath = path.join(dir, 'node')
  const q = (s) => `'${s.replace(/'/g, `'\\''`)}'`
  fs.writeFileSync(
    nodePath,
    `#!/bin/sh\nif [ "$1" = --version ]; then exec ${q(process.execPath)} --version; fi\n` +
      `exec ${q(process.execPath)} ${q(script)} ${q(scenarioPath)} "$@"\n`,
    { mode: 0o755 },
  )
  return { nodePath, setScenario: write }
}

// Bridge answers for one live Douyin room whose stream is `flvUrl`.
export function liveRoomScenario(flvUrl, extra = {}) {
  return {
    answers: {
      resolve: { result: { id: '123456', title: 'Room', owner: 'Anchor' } },
      info: { result: { roomId: '123456', liveId: '7000000000000000001', living: true, owner: '测试主播', title: '夜聊', cover: '' } },
      stream: { result: { url: flvUrl, name: 'origin', source: 'fake', onlyAudio: false } },
    },
    ...extra,
  }
}
