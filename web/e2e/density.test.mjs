// The danmaku density under a recording's player, against the real program: a stopped watch
// task with one converted segment (an MP4 made by ffmpeg) and its danmaku archive (JSON lines
// as the store writes them) are laid out before start-up; the chart draws from the archive,
// hovering shows a bucket's messages, clicks seek the player, peaks export as text.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'

const TASK = 'dens00000001'
const SECONDS = 60
const START = Date.parse('2026-01-01T12:00:00Z')
const REL = 'douyin/测试主播/[20260101-200000][测试主播][夜聊]'
const ARCHIVE = 'douyin/测试主播/[20260101-195900][测试主播].jsonl'

// Messages per 10 s: [2, 3, 2, 30, 2, 3]; the fourth bucket (00:00:30) is the burst, mostly
// "前方高能". Likes and entries do not count; a chat before the recording starts is left out.
function archiveLines() {
  const ts = (offset) => START / 1000 + offset
  const ev = (type, offset, content) => JSON.stringify({ type, user: '观众', room: { id: '123456', name: '测试主播' }, ts: ts(offset), ...(content ? { content } : {}) })
  const lines = [ev('chat', -30, '开播前')]
  const quiet = { 0: 2, 1: 3, 2: 2, 4: 2, 5: 3 }
  for (const [b, n] of Object.entries(quiet)) for (let i = 0; i < n; i++) lines.push(ev('chat', Number(b) * 10 + 1 + i, '路过'))
  for (let i = 0; i < 30; i++) lines.push(ev('chat', 31 + (i % 8), i < 20 ? '前方高能' : '好家伙'))
  for (let i = 0; i < 40; i++) lines.push(ev(i % 2 ? 'like' : 'member', 5 + i))
  return lines.join('\n') + '\n'
}

function watchState() {
  const iso = (ms) => new Date(ms).toISOString()
  return [
    {
      id: TASK, room_url: 'https://live.douyin.com/123456', source: 'douyin', quality: 'OD', record: true, danmaku: true,
      interval: 30, segment_minutes: 60, enabled: false, status: 'stopped', anchor_name: '测试主播', title: '夜聊',
      created_at: iso(START - 3600_000), updated_at: iso(START + SECONDS * 1000),
      products: [
        {
          session_id: 'sess00000001', started_at: iso(START), ended_at: iso(START + SECONDS * 1000),
          segments: [{ flv: REL + '.flv', mp4: REL + '.mp4', size: 1, started_at: iso(START), ended_at: iso(START + SECONDS * 1000), convert_status: 'success' }],
        },
      ],
      danmaku_archives: [{ file: ARCHIVE, started_at: iso(START - 60_000) }],
    },
  ]
}

let browser, backend, work
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-density-'))
  const records = path.join(work, 'records')
  const danmaku = path.join(work, 'danmaku')
  const state = path.join(work, 'watch')
  fs.mkdirSync(path.dirname(path.join(records, REL)), { recursive: true })
  fs.mkdirSync(path.dirname(path.join(danmaku, ARCHIVE)), { recursive: true })
  fs.mkdirSync(state, { recursive: true })
  execFileSync('ffmpeg', [
    '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-f', 'lavfi', '-i', 'sine=frequency=440',
    '-t', String(SECONDS), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10', '-c:a', 'aac',
    '-movflags', '+faststart', path.join(records, REL + '.mp4'),
  ], { stdio: ['ignore', 'ignore', 'inherit'] })
  fs.writeFileSync(path.join(danmaku, ARCHIVE), archiveLines())
  fs.writeFileSync(path.join(state, 'watches.json'), JSON.stringify(watchState(), null, 2))
  backend = new Backend({
    port: await freePort(),
    dir: path.join(work, 'app'),
    env: { XDG_CACHE_HOME: path.join(work, 'cache'), RECORD_DIR: records, WATCH_DANMAKU_DIR: danmaku, WATCH_DIR: state },
  })
  fs.mkdirSync(backend.dir, { recursive: true })
  await backend.start()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await backend?.stop()
  if (work) fs.rmSync(work, { recursive: true, force: true })
})

const currentTime = (page) => page.locator('[data-test=player]').evaluate((v) => v.currentTime)
// Waits until the player's position is within [from, to): seeking is asynchronous.
const seekedTo = (page, from, to) =>
  page.waitForFunction(
    ([a, b]) => {
      const t = document.querySelector('[data-test=player]')?.currentTime ?? -1
      return t >= a && t < b
    },
    [from, to],
    { timeout: 30_000 },
  )

async function openPlayer(page) {
  await page.goto(backend.base + '/ui/#/room/' + TASK)
  await page.locator('[data-test=segment] [data-test=play-mp4]').click()
  const chart = page.locator('[data-test=modal] [data-test=density]')
  await chart.locator('[data-test=density-path]').waitFor()
  // Metadata first, so that the seeks below land on a known timeline.
  await page.waitForFunction(() => (document.querySelector('[data-test=player]')?.readyState ?? 0) >= 1, null, { timeout: 30_000 })
  return chart
}

test('the chart draws the archive, shows a bucket on hover, seeks on click and exports its peaks', { timeout: 120_000 }, async () => {
  const page = await browser.newPage({ acceptDownloads: true })
  page.setDefaultTimeout(30_000)
  const chart = await openPlayer(page)

  assert.equal(await chart.locator('[data-test=density-summary]').innerText(), '共 42 条 · 最高 30 条/10 秒')
  // One path for every bucket: six steps.
  assert.equal((await chart.locator('[data-test=density-path]').getAttribute('d')).match(/H/g).length, 6)
  const peakLabels = (await chart.locator('[data-test=density-peak]').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim())
  assert.deepEqual(peakLabels, ['00:00:30 前方高能'])
  assert.equal(await chart.locator('[data-test=density-peak-mark]').count(), 1)

  const plot = chart.locator('[data-test=density-plot]')
  const box = await plot.boundingBox()
  const atBucket = (b) => ({ x: box.x + ((b + 0.5) / 6) * box.width, y: box.y + box.height / 2 })
  await page.mouse.move(atBucket(3).x, atBucket(3).y)
  const tip = chart.locator('[data-test=density-tip]')
  await tip.waitFor()
  assert.match(await tip.innerText(), /00:00:30 · 30 条[\s\S]*前方高能\s*×20[\s\S]*好家伙\s*×10/)

  await page.mouse.click(atBucket(4).x, atBucket(4).y)
  await seekedTo(page, 40, 50)
  await chart.locator('[data-test=density-peak]').click()
  await seekedTo(page, 30, 40)

  // The keyboard does the same: the chart is one slider.
  await plot.focus()
  await page.keyboard.press('End')
  assert.equal(await plot.getAttribute('aria-valuetext'), '00:00:50')
  await page.keyboard.press('Enter')
  await seekedTo(page, 50, SECONDS + 1)
  assert.ok((await currentTime(page)) >= 50)

  const [download] = await Promise.all([page.waitForEvent('download'), chart.locator('[data-test=density-export]').click()])
  assert.match(download.suggestedFilename(), /高能时刻\.txt$/)
  assert.equal(fs.readFileSync(await download.path(), 'utf8'), '00:00:30 前方高能\n')
  await page.close()
})

test('the chart fits a phone and passes an accessibility scan', { timeout: 120_000 }, async () => {
  const require = createRequire(import.meta.url)
  const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')
  for (const scheme of ['dark', 'light']) {
    const page = await browser.newPage({ viewport: { width: 360, height: 740 }, colorScheme: scheme })
    page.setDefaultTimeout(30_000)
    const chart = await openPlayer(page)
    // The tip at either end of the chart stays inside the page.
    const box = await chart.locator('[data-test=density-plot]').boundingBox()
    for (const x of [box.x + 2, box.x + box.width / 2, box.x + box.width - 2]) {
      await page.mouse.move(x, box.y + box.height / 2)
      await chart.locator('[data-test=density-tip]').waitFor()
      const [scroll, client] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth])
      assert.ok(scroll <= client, `${scheme}: ${scroll} > ${client} with the pointer at ${x}`)
      const tip = await chart.locator('[data-test=density-tip]').boundingBox()
      assert.ok(tip.x >= 0 && tip.x + tip.width <= 360, `${scheme}: tip at ${tip.x}..${tip.x + tip.width}`)
    }
    await page.addScriptTag({ content: axeSource })
    const violations = await page.evaluate(async () => (await window.axe.run(document.querySelector('[data-test=modal]'))).violations)
    const serious = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    assert.deepEqual(serious.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`), [], scheme)
    await page.close()
  }
})
