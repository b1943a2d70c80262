// Local stand-ins for the outside world in the interface tests: an HTTP-FLV live server and a
// fake node bridge (the repository's tests/fakes/fake_bridge.cjs behind a "node" shim).
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

// A few seconds of test picture and tone as FLV (H.264 + AAC), made with ffmpeg.
export function makeFlv(dir, seconds = 6) {
  const out = path.join(dir, 'fixture.flv')
  execFileSync('ffmpeg', [
    '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-f', 'flv', out,
  ])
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
