// Screenshots of every screen at 1200×800 and at a narrow width, for a look at the layout.
// Runs the built program headless: first every tab as a new user sees it, then the watch,
// room detail and danmaku screens filled with made-up data served through the browser's
// request routing. Usage: [SKYVANE_EXE=build/skyvane] node scripts/screenshots.mjs [out-dir]
// (needs web/node_modules; the files are not committed).
import fs from 'node:fs'
import path from 'node:path'
import { Backend, freePort, launchBrowser } from '../web/e2e/harness.mjs'
import { burnList, danmakuEvents, historyPage, recordList, watchList } from '../web/e2e/mockdata.mjs'

const out = path.resolve(process.argv[2] || 'screenshots')
fs.mkdirSync(out, { recursive: true })
const envelope = (data) => ({ status: 200, contentType: 'application/json', body: JSON.stringify({ code: 0, message: 'ok', request_id: 'shot', data }) })

async function mock(page) {
  await page.route('**/api/v1/watch/list', (r) => r.fulfill(envelope(watchList())))
  await page.route('**/api/v1/record/list', (r) => r.fulfill(envelope(recordList())))
  await page.route('**/api/v1/burn/list', (r) => r.fulfill(envelope(burnList())))
  await page.route('**/api/v1/record/files*', (r) => {
    const segs = watchList().items[0].products.flatMap((p) => p.segments)
    const files = segs.flatMap((s) => [{ path: s.flv, size: s.size, mod_time: s.started_at }])
    files.push({ path: segs[0].mp4, size: 1, mod_time: segs[0].started_at })
    files.push({ path: segs[0].flv.replace('.flv', '_danmaku.mp4'), size: 1, mod_time: segs[0].started_at })
    r.fulfill(envelope({ total: files.length, files }))
  })
  await page.route('**/api/v1/convert/list', (r) =>
    r.fulfill(envelope({ total: 1, active: 0, max_concurrent: 2, jobs: [{ id: 'c1', source: 'douyin/测试主播/a.flv', output: 'douyin/测试主播/a.mp4', mode: 'copy', status: 'success', progress: 100, duration_ms: 3_600_000 }] })),
  )
  await page.route('**/api/v1/live/danmaku/history*', (r) => {
    const u = new URL(r.request().url())
    r.fulfill(envelope(historyPage(Number(u.searchParams.get('offset') || 0), Number(u.searchParams.get('limit') || 500))))
  })
  await page.routeWebSocket(/\/api\/v1\/live\/danmaku/, (ws) => {
    const send = (e) => ws.send(JSON.stringify({ room: {}, ...e, ts: Math.floor(Date.now() / 1000) }) + '\n')
    send({ type: 'system', message: '已连接弹幕桥（douyin），正在建立上游连接' })
    send({ type: 'status', content: 'online', count: 1, room: { id: '123456', name: '测试主播', title: '夜聊电台 · 陪你到天亮' } })
    for (let i = 0; i < 24; i++) send(danmakuEvents[i % danmakuEvents.length])
  })
}

const sizes = [['wide', { width: 1200, height: 800 }], ['narrow', { width: 390, height: 800 }]]
const tabs = ['parse', 'vod', 'live', 'watch', 'danmaku', 'product', 'settings', 'logs']

function openTab(page, tab) {
  return page.evaluate((t) => {
    history.pushState({ tab: t }, '')
    dispatchEvent(new PopStateEvent('popstate', { state: { tab: t } }))
  }, tab)
}

async function everyTab(browser, tag, viewport) {
  const page = await browser.newPage({ viewport })
  await page.goto(backend.base + '/ui/')
  await page.locator('[data-test=title]').filter({ hasText: '监听管理' }).waitFor()
  for (const tab of tabs) {
    await openTab(page, tab)
    await page.waitForTimeout(800)
    await page.screenshot({ path: `${out}/tab-${tab}-${tag}.png`, fullPage: true })
  }
  await page.close()
}

const backend = new Backend({ port: await freePort() })
await backend.start()
// A few call log rows so the log screen shows its list.
for (const p of ['/api/v1/convert/get?id=a', '/api/v1/record/download?path=x&token=t']) await fetch(backend.base + p)
const browser = await launchBrowser()
try {
  for (const [tag, viewport] of sizes) await everyTab(browser, tag, viewport)
  for (const [tag, viewport] of sizes) {
    const page = await browser.newPage({ viewport })
    await mock(page)
    await page.goto(backend.base + '/ui/')
    await page.locator('[data-test=task-card]').first().waitFor()
    await page.screenshot({ path: `${out}/rooms-${tag}.png`, fullPage: true })
    await page.locator('[data-test=new-watch]').click()
    await page.screenshot({ path: `${out}/new-watch-${tag}.png` })
    await page.keyboard.press('Escape')
    await page.locator('[data-test=view-library]').click()
    await page.locator('[data-test=lib-item]').first().waitFor()
    await page.screenshot({ path: `${out}/library-${tag}.png`, fullPage: true })
    await page.locator('[data-test=view-rooms]').click()
    await page.locator('[data-test=task-detail]').first().click()
    await page.locator('[data-test=segment]').first().waitFor()
    await page.locator('[data-test=history-list] [data-test=dm-row]').first().waitFor()
    await page.screenshot({ path: `${out}/product-${tag}.png`, fullPage: true })
    await page.locator('[data-test=burn]').first().click()
    await page.screenshot({ path: `${out}/burn-${tag}.png` })
    await page.keyboard.press('Escape')
    await page.evaluate(() => history.back())
    await openTab(page, 'danmaku')
    await page.locator('[data-test=dm-room]').fill('123456')
    await page.locator('[data-test=dm-enter]').click()
    await page.locator('[data-test=dm-list] [data-test=dm-row]').nth(5).waitFor()
    await page.screenshot({ path: `${out}/danmaku-${tag}.png`, fullPage: true })
    await page.close()
  }
  console.log('screenshots in ' + out)
} finally {
  await browser.close()
  await backend.stop()
  backend.cleanup()
}
