// Local stand-ins for the outside services the media screens reach through the backend:
// media generated with ffmpeg, a small static HTTP server, and a fake node bridge.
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

// A `node` the backend's runtime manager accepts, which runs the fake bridge script with
// `scenario` instead of the real bridge.
export function fakeNode(dir, scenario) {
  const real = execFileSync('sh', ['-c', 'command -v node']).toString().trim()
  const scen = path.join(dir, 'scenario.json')
  fs.writeFileSync(scen, JSON.stringify(scenario))
  const wrapper = path.join(dir, 'node')
  const script = path.join(repo, 'tests', 'fakes', 'fake_bridge.cjs')
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\nif [ "$1" = --version ]; then exec '${real}' --version; fi\nexec '${real}' '${script}' '${scen}' "$@"\n`,
    { mode: 0o755 },
  )
  return wrapper
}
