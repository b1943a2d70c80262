// A watch task end to end: added through the dialog, its room (fake bridge + local FLV server)
// goes live, the card records and captures danmaku, the user stops the recording from the
// card, the segment is converted and shown in the room detail, and a danmaku version is burnt.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'
import { fakeBridge, liveRoomScenario, makeFlv, startFlvServer } from './fakes.mjs'

const ROOM = 'https://live.douyin.com/123456'
const toast = (page, text) => page.locator('[data-test=toast]', { hasText: text }).first().waitFor()

let browser, backend, flv, work
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-task-'))
  // Served in real time, so the recorded seconds match the wall clock the danmaku carry.
  flv = await startFlvServer(makeFlv(work, 40), 40)
  const bridge = fakeBridge(
    path.join(work, 'bridge'),
    liveRoomScenario(flv.url, {
      danmaku: { events: [{ type: 'chat', user: '观众$seq', user_id: '$seq', content: '弹幕$seq' }], repeat: 200, ratePerSec: 4 },
    }),
  )
  backend = new Backend({
    port: await freePort(),
    dir: path.join(work, 'app'),
    env: {
      VANTREL_NODE_PATH: bridge.nodePath,
      XDG_CACHE_HOME: path.join(work, 'cache'),
      RECORD_DIR: path.join(work, 'records'),
      WATCH_DANMAKU_DIR: path.join(work, 'danmaku'),
    },
  })
  fs.mkdirSync(backend.dir, { recursive: true })
  await backend.start()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await backend?.stop()
  await flv?.close()
  fs.rmSync(work, { recursive: true, force: true })
})

test('a watch task records, stops from its card, converts, and burns a danmaku version', { timeout: 180_000 }, async () => {
  const page = await browser.newPage()
  page.setDefaultTimeout(45_000)
  await page.goto(backend.base + '/ui/')
  await page.locator('[data-test=rooms-empty]').waitFor()

  await page.locator('[data-test=new-watch]').click()
  assert.equal(await page.locator('[data-test=f-interval]').inputValue(), '30')
  await page.locator('[data-test=f-url]').fill(ROOM)
  await page.locator('[data-test=f-interval]').fill('5')
  await page.locator('[data-test=f-danmaku]').check()
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/v1/watch/add')),
    page.locator('[data-test=f-submit]').click(),
  ])
  assert.deepEqual(
    { ...JSON.parse(req.postData()), url: undefined },
    {
      url: undefined,
      quality: 'OD',
      record: true,
      danmaku: true,
      interval: 10,
      segment_minutes: 60,
      notify_events: ['live_start', 'live_end', 'record_error'],
    },
  )
  await toast(page, '已加入监听，开播后将自动开始')

  const card = page.locator('[data-test=task-card]')
  await card.locator('[data-test=task-status]', { hasText: '直播中' }).waitFor()
  await card.locator('[data-test=task-recording]', { hasText: '正在录制' }).waitFor()
  await card.getByText('弹幕统计（采集中）').waitFor()
  await page.locator('.sidebar [data-test=watch-badge]', { hasText: '1' }).waitFor()
  await page.waitForTimeout(6000)

  await card.locator('[data-test=task-stop-record]').click()
  await page.locator('[data-test=confirm-ok]').click()
  await toast(page, '已发送停止指令，正在收尾分段…')
  await card.getByText('已手动停止本场录制', { exact: false }).waitFor()

  await card.locator('[data-test=task-detail]').click()
  await page.locator('[data-test=title]', { hasText: '房间详情' }).waitFor()
  const seg = page.locator('[data-test=segment]').first()
  await seg.locator('[data-test=convert-label]', { hasText: 'MP4 已就绪' }).waitFor({ timeout: 60_000 })
  await seg.locator('[data-test=play-mp4]').click()
  assert.match(await page.locator('[data-test=player]').getAttribute('src'), /\/api\/v1\/record\/stream\?path=.*\.mp4/)
  await page.keyboard.press('Escape')

  await seg.locator('[data-test=burn]').click()
  assert.notEqual(await page.locator('[data-test=burn-session]').inputValue(), '')
  await page.locator('[data-test=burn-submit]').click()
  await seg.locator('[data-test=burn-line]', { hasText: '弹幕版 MP4 已就绪' }).waitFor({ timeout: 90_000 })
  await seg.locator('[data-test=play-danmaku]').waitFor()

  const analysis = page.locator('[data-test=analysis]')
  await analysis.locator('[data-test=history-list] [data-test=dm-row]').first().waitFor()
  await analysis.locator('[data-test=preview-toggle]').click()
  await analysis.locator('[data-test=preview-note]', { hasText: '已解析' }).waitFor()
  await page.close()
})
