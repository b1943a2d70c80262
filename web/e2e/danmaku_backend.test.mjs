// The live danmaku room against the real program's WebSocket, fed by the fake bridge.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'
import { fakeBridge, liveRoomScenario } from './fakes.mjs'

let browser, backend, work
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-dm-'))
  const bridge = fakeBridge(
    path.join(work, 'bridge'),
    liveRoomScenario('http://127.0.0.1:9/none.flv', {
      danmaku: { events: [{ type: 'chat', user: '观众$seq', user_id: '$seq', content: '弹幕$seq' }], repeat: 1000, ratePerSec: 5 },
    }),
  )
  backend = new Backend({
    port: await freePort(),
    dir: path.join(work, 'app'),
    env: { VANTREL_NODE_PATH: bridge.nodePath, XDG_CACHE_HOME: path.join(work, 'cache'), WATCH_DANMAKU_DIR: path.join(work, 'danmaku') },
  })
  fs.mkdirSync(backend.dir, { recursive: true })
  await backend.start()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await backend?.stop()
  fs.rmSync(work, { recursive: true, force: true })
})

test('events arrive over the real socket; a backend restart is bridged by the reconnect countdown', async () => {
  const page = await browser.newPage()
  page.setDefaultTimeout(30_000)
  await page.goto(backend.base + '/ui/')
  await page.locator('[data-test=title]', { hasText: '监听管理' }).waitFor()
  await page.evaluate(() => {
    location.hash = '#/danmaku'
  })
  await page.locator('[data-test=dm-room]').fill('https://live.douyin.com/123456')
  await page.locator('[data-test=dm-enter]').click()
  await page.locator('[data-test=dm-notice]', { hasText: '已连接弹幕桥（douyin）' }).waitFor()
  const rows = page.locator('[data-test=dm-list] [data-test=dm-row]')
  await rows.filter({ hasText: '弹幕2' }).waitFor()

  await backend.stop()
  await page.locator('[data-test=dm-state]', { hasText: /连接已断开，\d+s 后自动重连|等待开播（\d+s 后自动重连）/ }).waitFor()
  const before = await rows.count()
  await backend.start()
  await page.locator('[data-test=dm-state]', { hasText: /已连接/ }).waitFor()
  await page.waitForFunction((n) => document.querySelectorAll('[data-test=dm-list] [data-test=dm-row]').length > n, before)
  assert.ok((await rows.count()) > before)
  await page.close()
})
