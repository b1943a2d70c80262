// The desktop window under a virtual display (Xvfb), with the real program:
//  - a headless process never maps GTK/WebKit (the window module is loaded only with a display);
//  - with a display but no window module it still serves, headless;
//  - with a display the window is never black: while the web process is held (a slow start)
//    it shows the "starting" placeholder, then the page, which must really be drawn (many
//    colours) once the program logs that it loaded;
//  - a desktop notification channel reaches the session bus's notification service while the
//    window runs (a private bus; dbus-monitor sees the call, no service needs to answer it).
// Run: SKYVANE_EXE=build/skyvane node --test tests/shell/window_xvfb.test.mjs
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { fileURLToPath } from 'node:url'

const exe = process.env.SKYVANE_EXE || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/skyvane')
const W = 1280
const H = 860
const LOADED = '界面已载入'
const HEADLESS = '以无窗口模式运行'
// Mapped files of GTK, WebKit or the window module.
const WINDOW_LIBS = /\/(libgtk-3|libwebkit2gtk|libjavascriptcoregtk|skyvane-window)[^/\n]*\.so/

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const children = new Set()

// Everything started here dies with the test, even when it fails half-way.
process.on('exit', () => {
  for (const p of children) {
    try {
      process.kill(-p.pid, 'SIGKILL')
    } catch {}
  }
})

function track(proc) {
  children.add(proc)
  proc.once('exit', () => children.delete(proc))
  return proc
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// Xvfb picks a free display itself and writes its number once it accepts clients. The white
// root tells "no window yet" apart from a window that is black.
async function startXvfb() {
  const proc = track(
    spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${W}x${H}x24`, '-nolisten', 'tcp', '-wr'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    }),
  )
  let out = ''
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000)
    proc.stdout.on('data', (d) => {
      out += d
      if (out.includes('\n')) {
        clearTimeout(timer)
        resolve(':' + out.trim())
      }
    })
    proc.once('exit', (code) => reject(new Error('Xvfb exited: ' + code)))
  })
  return { proc, display }
}

class App {
  constructor(env) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-xvfb-'))
    this.log = ''
    this.env = env
  }

  async start() {
    this.port = await freePort()
    this.t0 = Date.now()
    this.proc = track(
      spawn(exe, [], {
        cwd: this.dir,
        env: {
          PATH: process.env.PATH,
          HOME: this.dir,
          CONFIG_FILE: path.join(this.dir, 'config.yaml'),
          PORT: String(this.port),
          ...this.env,
        },
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      }),
    )
    this.proc.stdout.on('data', (d) => (this.log += d))
    this.proc.stderr.on('data', (d) => (this.log += d))
    this.exited = new Promise((r) => this.proc.once('exit', (code, sig) => r({ code, sig })))
  }

  async waitFor(text, limitMs) {
    const end = Date.now() + limitMs
    while (!this.log.includes(text)) {
      if (this.proc.exitCode !== null) throw new Error(`program exited before "${text}":\n${this.log}`)
      if (Date.now() > end) throw new Error(`no "${text}" within ${limitMs} ms:\n${this.log}`)
      await sleep(100)
    }
  }

  // WebKit's web process, a child of the program.
  async webProcess(limitMs) {
    const end = Date.now() + limitMs
    for (;;) {
      for (const e of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(e)) continue
        let stat
        try {
          stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8')
        } catch {
          continue
        }
        const m = stat.match(/^\d+ \((.*)\) \S (\d+) /)
        if (m && Number(m[2]) === this.proc.pid && m[1].startsWith('WebKitWebProces')) return Number(e)
      }
      if (this.proc.exitCode !== null) throw new Error('program exited:\n' + this.log)
      if (Date.now() > end) throw new Error(`no web process within ${limitMs} ms:\n${this.log}`)
      await sleep(20)
    }
  }

  mapped() {
    return fs.readFileSync(`/proc/${this.proc.pid}/maps`, 'utf8')
  }

  // SIGTERM closes the window like the user would; the web processes go with the group.
  async stop() {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) return this.cleanup()
    this.proc.kill('SIGTERM')
    let timer
    const done = await Promise.race([this.exited, new Promise((r) => (timer = setTimeout(r, 10000, null)))])
    clearTimeout(timer)
    try {
      process.kill(-this.proc.pid, 'SIGKILL')
    } catch {}
    this.cleanup()
    assert.ok(done, 'program did not stop on SIGTERM within 10 s')
    assert.equal(done.code, 0, this.log)
  }

  cleanup() {
    fs.rmSync(this.dir, { recursive: true, force: true })
  }
}

// One screenshot of the whole screen as raw RGB.
function grab(display) {
  return new Promise((resolve, reject) => {
    const ff = track(
      spawn(
        'ffmpeg',
        ['-loglevel', 'error', '-f', 'x11grab', '-video_size', `${W}x${H}`, '-i', display, '-frames:v', '1',
          '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
        { stdio: ['ignore', 'pipe', 'pipe'], detached: true },
      ),
    )
    const chunks = []
    let err = ''
    ff.stdout.on('data', (d) => chunks.push(d))
    ff.stderr.on('data', (d) => (err += d))
    ff.once('close', (code) => {
      const buf = Buffer.concat(chunks)
      if (code !== 0 || buf.length !== W * H * 3) reject(new Error(`ffmpeg failed (${code}): ${err}`))
      else resolve(buf)
    })
  })
}

// Colour statistics of the window's area (the window sits at the top left, 1200×800, with
// no window manager): how many distinct colours, and the shares of black pixels, of white
// ones (the root) and of the placeholder's background rgb(245,246,248).
function stats(buf) {
  const colours = new Set()
  let black = 0
  let white = 0
  let light = 0
  let n = 0
  for (let y = 0; y < 800; y += 2) {
    for (let x = 0; x < 1200; x += 2) {
      const i = (y * W + x) * 3
      const r = buf[i]
      const g = buf[i + 1]
      const b = buf[i + 2]
      colours.add((r << 16) | (g << 8) | b)
      if (r <= 4 && g <= 4 && b <= 4) black++ // an undrawn view; the dark theme is rgb(17,20,24)
      if (r === 255 && g === 255 && b === 255) white++
      if (Math.abs(r - 245) <= 1 && Math.abs(g - 246) <= 1 && Math.abs(b - 248) <= 1) light++
      n++
    }
  }
  const share = (k) => Math.round((k / n) * 1000) / 1000
  return { colours: colours.size, black: share(black), white: share(white), light: share(light) }
}

// A private session bus, and a monitor of every call to the desktop notification service on it.
async function startSessionBus() {
  const bus = track(
    spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'], detached: true }),
  )
  let out = ''
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('dbus-daemon did not start')), 15000)
    bus.stdout.on('data', (d) => {
      out += d
      if (out.includes('\n')) {
        clearTimeout(timer)
        resolve(out.trim())
      }
    })
    bus.once('exit', (code) => reject(new Error('dbus-daemon exited: ' + code)))
  })
  const monitor = track(
    spawn('dbus-monitor', ['--address', address, "interface='org.freedesktop.Notifications'"], {
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    }),
  )
  const seen = { text: '' }
  monitor.stdout.on('data', (d) => (seen.text += d))
  // The bus greets the monitor once it is connected.
  const end = Date.now() + 15000
  while (!seen.text.includes('NameAcquired')) {
    if (Date.now() > end) throw new Error('dbus-monitor did not connect')
    await sleep(50)
  }
  const stop = () => {
    for (const p of [monitor, bus]) {
      try {
        process.kill(-p.pid, 'SIGKILL')
      } catch {}
    }
  }
  return { address, seen, stop }
}

async function api(app, method, route, body) {
  const res = await fetch(`http://127.0.0.1:${app.port}${route}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  })
  return (await res.json()).data
}

let xvfb

before(async () => {
  assert.ok(fs.existsSync(exe), `no program at ${exe}: build it first`)
  xvfb = await startXvfb()
})

after(() => {
  if (xvfb) process.kill(-xvfb.proc.pid, 'SIGKILL')
})

test('without a display the process maps no GTK or WebKit', { timeout: 20000 }, async () => {
  const app = new App({})
  await app.start()
  try {
    await app.waitFor(HEADLESS, 15000)
    const hits = app.mapped().split('\n').filter((l) => WINDOW_LIBS.test(l))
    assert.deepEqual(hits, [])
  } finally {
    await app.stop()
  }
})

test('with a display but without the window module the program runs headless', { timeout: 20000 }, async () => {
  const app = new App({ DISPLAY: xvfb.display, SKYVANE_WINDOW_MODULE: '/nonexistent/skyvane-window.so' })
  await app.start()
  try {
    await app.waitFor(HEADLESS, 15000)
    assert.match(app.log, /未找到窗口模块/)
    assert.deepEqual(app.mapped().split('\n').filter((l) => WINDOW_LIBS.test(l)), [])
  } finally {
    await app.stop()
  }
})

test('the window shows a placeholder at once and then draws the page', { timeout: 75000 }, async (t) => {
  const app = new App({ DISPLAY: xvfb.display })
  await app.start()
  let held
  try {
    // A slow web process start, made certain: its process is held the moment it appears, so
    // the page cannot load, and the window must show the placeholder meanwhile.
    held = await app.webProcess(40000)
    process.kill(held, 'SIGSTOP')
    const frames = []
    if (!app.log.includes(LOADED)) {
      const end = Date.now() + 20000
      for (;;) {
        const s = stats(await grab(xvfb.display))
        frames.push(s)
        assert.ok(s.black < 0.5, `the window is black while the page loads: ${JSON.stringify(frames)}`)
        // The background colour with a drawn label and spinner (a bare view has 1–3 colours).
        if (s.light > 0.8 && s.colours >= 20 && s.colours < 300) break
        assert.ok(Date.now() < end, `no placeholder within 20 s: ${JSON.stringify(frames)}\n${app.log}`)
        await sleep(200)
      }
    } else {
      t.diagnostic('the page had loaded before its web process was held')
    }
    process.kill(held, 'SIGCONT')
    held = undefined

    // Until the page has loaded the window shows the placeholder (or is not mapped yet: the
    // white root), never black.
    while (!app.log.includes(LOADED)) {
      if (app.proc.exitCode !== null) throw new Error('program exited:\n' + app.log)
      if (Date.now() - app.t0 > 60000) throw new Error(`no "${LOADED}" within 60 s:\n${app.log}`)
      const s = stats(await grab(xvfb.display))
      if (!app.log.includes(LOADED)) frames.push(s)
      assert.ok(s.black < 0.5, `the window was black before the page loaded: ${JSON.stringify(s)}`)
    }
    assert.match(app.mapped(), WINDOW_LIBS)

    // The page paints shortly after its load: poll a little. The placeholder alone has about
    // 130 colours (a grey label and spinner on one background), the interface several hundred.
    let last
    const end = Date.now() + 15000
    do {
      last = stats(await grab(xvfb.display))
      if (last.colours >= 300 && last.black < 0.5 && last.white < 0.9) break
      await sleep(500)
    } while (Date.now() < end)
    assert.ok(last.white < 0.9, `no window on the screen: ${JSON.stringify(last)}`)
    assert.ok(last.black < 0.5, `the window is black: ${JSON.stringify(last)}`)
    assert.ok(last.colours >= 300, `the page is not drawn (placeholder or blank): ${JSON.stringify(last)}\n${app.log}`)
    t.diagnostic(`before the page: ${JSON.stringify(frames)}; the page: ${JSON.stringify(last)}`)
  } finally {
    if (held) process.kill(held, 'SIGCONT')
    await app.stop()
  }
})

const haveBus = ['dbus-daemon', 'dbus-monitor'].every((p) =>
  (process.env.PATH || '').split(':').some((d) => fs.existsSync(path.join(d, p))),
)

test('a desktop channel notifies through the session bus while the window runs', { timeout: 75000, skip: !haveBus && 'no dbus-daemon' }, async () => {
  const bus = await startSessionBus()
  const app = new App({ DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address })
  fs.writeFileSync(
    path.join(app.dir, 'config.yaml'),
    'notify:\n  channels:\n    - name: 屏幕\n      type: desktop\n',
  )
  await app.start()
  try {
    await app.waitFor(LOADED, 60000)
    const r = await api(app, 'POST', '/api/v1/notify/test', { channel: '屏幕' })
    assert.deepEqual(r, { channel: '屏幕', type: 'desktop', ok: true, attempts: 1 }, app.log)
    const [sent] = (await api(app, 'GET', '/api/v1/notify/history')).items
    // The call carries the title and the body as the history shows them.
    const end = Date.now() + 15000
    while (!(bus.seen.text.includes('member=Notify') && bus.seen.text.includes(`string "${sent.title}"`))) {
      assert.ok(Date.now() < end, `no Notify call with "${sent.title}":\n${bus.seen.text}\n${app.log}`)
      await sleep(100)
    }
    assert.ok(bus.seen.text.includes(sent.body.split('\n')[0]), bus.seen.text)
    assert.doesNotMatch(app.log, /桌面通知不可用/)
  } finally {
    await app.stop()
    bus.stop()
  }
})
