// Runs the real executable headless on a free loopback port and drives Debian's Chromium
// against its /ui/ page. Nothing leaves the machine.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const exe = process.env.SKYVANE_EXE || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/skyvane')

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

async function waitUp(base, limitMs = 15000) {
  const end = Date.now() + limitMs
  while (Date.now() < end) {
    try {
      const res = await fetch(base + '/health')
      if (res.ok) return
    } catch {}
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error('backend did not start at ' + base)
}

export class Backend {
  constructor({ port, token = '', dir, env = {} }) {
    this.port = port
    this.token = token
    this.env = env
    this.dir = dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-'))
    this.base = `http://127.0.0.1:${port}`
    this.log = ''
  }

  async start() {
    this.proc = spawn(exe, [], {
      cwd: this.dir,
      env: {
        PATH: process.env.PATH,
        HOME: this.dir,
        CONFIG_FILE: path.join(this.dir, 'config.yaml'),
        PORT: String(this.port),
        API_TOKEN: this.token,
        // A nearly full disk on the test machine must not refuse the tests' recordings.
        RECORD_MIN_FREE_MB: '0',
        ...this.env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    this.proc.stdout.on('data', (d) => (this.log += d))
    this.proc.stderr.on('data', (d) => (this.log += d))
    await waitUp(this.base)
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return
    const exited = new Promise((r) => this.proc.once('exit', r))
    this.proc.kill('SIGTERM')
    await exited
  }

  cleanup() {
    fs.rmSync(this.dir, { recursive: true, force: true })
  }
}

// Playwright gives each launch a fresh, temporary profile.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}
