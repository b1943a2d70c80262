// Notification settings against the real program: a webhook channel is added in the settings
// card and pointed at a local receiver, its secret header comes back masked and survives an
// unchanged save, the test button delivers to the receiver and the page and the history say
// so; a refusing receiver's error is shown as it is. The watch dialog sends and shows a task's
// own events. The card's states pass the accessibility scan and fit a phone's width.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'
import { fakeBridge, liveRoomScenario } from './fakes.mjs'

const SECRET = 'tok-7f3a9c2e51'
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// A webhook receiver on 127.0.0.1 that keeps every request; /refuse answers 400.
async function startReceiver() {
  const got = []
  const srv = http.createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      got.push({ method: req.method, path: req.url, headers: req.headers, body })
      res.writeHead(req.url === '/refuse' ? 400 : 200, { 'Content-Type': 'application/json' })
      res.end('{}')
    })
  })
  await new Promise((r) => srv.listen(0, '127.0.0.1', r))
  return {
    base: `http://127.0.0.1:${srv.address().port}`,
    got,
    close: () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(r) }),
  }
}

let browser, backend, receiver, work
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-notify-'))
  receiver = await startReceiver()
  // Rooms answer through the fake bridge; nothing is recorded (its stream is a closed port).
  const bridge = fakeBridge(path.join(work, 'bridge'), liveRoomScenario(`http://127.0.0.1:${await freePort()}/live.flv`))
  backend = new Backend({
    port: await freePort(),
    dir: path.join(work, 'app'),
    env: { VANTREL_NODE_PATH: bridge.nodePath, XDG_CACHE_HOME: path.join(work, 'cache') },
  })
  fs.mkdirSync(backend.dir, { recursive: true })
  await backend.start()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await backend?.stop()
  await receiver?.close()
  fs.rmSync(work, { recursive: true, force: true })
})

const api = async (p) => (await (await fetch(backend.base + p)).json()).data

async function axeFindings(page, label) {
  const found = []
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.addScriptTag({ content: axeSource })
    // The card alone: the whole screen's scan is the interface suite's.
    const violations = await page.evaluate(async () => (await window.axe.run(document.querySelector('[data-test=notify-card]'))).violations)
    for (const v of violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')) {
      found.push(`${label} (${scheme}) ${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`)
    }
  }
  return found
}

const sideways = (page) => page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth)

test('a webhook channel: added, secret masked and kept, tested against a local receiver, in the history', { timeout: 120_000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 360, height: 740 } })
  page.setDefaultTimeout(45_000)
  await page.goto(backend.base + '/ui/#/settings')
  const card = page.locator('[data-test=notify-card]')
  await card.locator('[data-test=notify-empty]').waitFor()
  await card.locator('[data-test=nh-empty]').waitFor()

  await card.locator('[data-test=notify-add]').click()
  const editor = card.locator('[data-test=notify-editor]')
  const types = await editor.locator('[data-test=nc-type] option').evaluateAll((opts) => opts.map((o) => o.value))
  assert.ok(types.includes('webhook') && types.includes('email') && types.includes('desktop'), types.join(','))
  // The desktop type has nothing to fill in, only a word on when it works.
  await editor.locator('[data-test=nc-type]').selectOption('desktop')
  await editor.locator('[data-test=nc-note]', { hasText: '程序窗口' }).waitFor()
  assert.equal(await editor.locator('input[data-test^=nc-]:not([data-test=nc-name]):not([data-test=nc-enabled]):not([data-test^=nc-event-])').count(), 0)
  await editor.locator('[data-test=nc-type]').selectOption('webhook')
  // The defaults are checked for a new channel.
  for (const [e, on] of [['live_start', true], ['live_end', true], ['record_error', true], ['convert_done', false]]) {
    assert.equal(await editor.locator(`[data-test=nc-event-${e}]`).isChecked(), on, e)
  }
  await editor.locator('[data-test=nc-save]').click()
  await editor.locator('[data-test=nc-error]', { hasText: '请填写渠道名称' }).waitFor()
  await editor.locator('[data-test=nc-name]').fill('本机接收')
  await editor.locator('[data-test=nc-url]').fill(receiver.base + '/hook')
  await editor.locator('[data-test=nc-headers]').fill(`X-Token: ${SECRET}`)
  await editor.locator('[data-test=nc-event-convert_done]').check()
  assert.equal(await sideways(page), false, 'the open editor scrolls sideways at 360 px')
  await editor.locator('[data-test=nc-save]').click()
  await page.locator('[data-test=toast]', { hasText: '已添加通知渠道“本机接收”' }).waitFor()
  await editor.waitFor({ state: 'detached' })

  // Stored, and answered with the header's value masked.
  const stored = (await api('/api/v1/config')).config.notify.channels
  assert.deepEqual(stored, [
    {
      name: '本机接收',
      type: 'webhook',
      enabled: true,
      events: ['live_start', 'live_end', 'record_error', 'convert_done'],
      url: receiver.base + '/hook',
      headers: { 'X-Token': '******' },
    },
  ])

  // Edited without touching the secret: the mask is shown and sent back, the stored value stays.
  const row = card.locator('[data-test=notify-channel][data-name="本机接收"]')
  await row.locator('[data-test=notify-edit]').click()
  assert.equal(await editor.locator('[data-test=nc-headers]').inputValue(), 'X-Token: ******')
  assert.equal(await editor.locator('[data-test=nc-event-convert_done]').isChecked(), true)
  assert.deepEqual(await axeFindings(page, 'editor'), [])
  await editor.locator('[data-test=nc-event-convert_done]').uncheck()
  await editor.locator('[data-test=nc-save]').click()
  await page.locator('[data-test=toast]', { hasText: '已保存通知渠道“本机接收”' }).waitFor()
  await row.getByText('事件：开播、录制结束、录制失败').waitFor()

  await row.locator('[data-test=notify-test]').click()
  await row.locator('[data-test=notify-test-result]', { hasText: '发送成功' }).waitFor()
  const posts = receiver.got.filter((r) => r.path === '/hook')
  assert.equal(posts.length, 1)
  assert.equal(posts[0].method, 'POST')
  assert.equal(posts[0].headers['x-token'], SECRET)
  assert.equal(JSON.parse(posts[0].body).event, 'test')

  // A receiver that refuses: its error sentence is shown.
  await card.locator('[data-test=notify-add]').click()
  await editor.locator('[data-test=nc-name]').fill('拒收')
  await editor.locator('[data-test=nc-url]').fill(receiver.base + '/refuse')
  await editor.locator('[data-test=nc-save]').click()
  const refused = card.locator('[data-test=notify-channel][data-name="拒收"]')
  await refused.locator('[data-test=notify-test]').click()
  await refused.locator('[data-test=notify-test-result]', { hasText: '发送失败：HTTP 400' }).waitFor()

  // The history lists both tests, newest first, with each channel's result.
  const items = card.locator('[data-test=nh-item]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test=nh-item]').length === 2)
  assert.match(await items.nth(0).innerText(), /测试通知[\s\S]*拒收：发送失败：HTTP 400/)
  assert.match(await items.nth(1).innerText(), /测试通知[\s\S]*本机接收：发送成功/)
  assert.equal(await sideways(page), false, 'the card with its history scrolls sideways at 360 px')
  assert.deepEqual(await axeFindings(page, 'list and history'), [])

  // Removed after a confirmation in its row.
  await refused.locator('[data-test=notify-remove]').click()
  await refused.locator('[data-test=notify-remove-ok]').click()
  await refused.waitFor({ state: 'detached' })
  assert.deepEqual((await api('/api/v1/config')).config.notify.channels.map((c) => c.name), ['本机接收'])
  await page.close()
})

test('the watch dialog sends the task events and shows them again', { timeout: 120_000 }, async () => {
  const page = await browser.newPage()
  page.setDefaultTimeout(45_000)
  await page.goto(backend.base + '/ui/#/watch')
  await page.locator('[data-test=new-watch]').click()
  const box = page.locator('[data-test=f-notify]')
  for (const [e, on] of [['live_start', true], ['live_end', true], ['record_error', true], ['danmaku_error', false]]) {
    assert.equal(await box.locator(`[data-test=f-notify-${e}]`).isChecked(), on, e)
  }
  await page.locator('[data-test=f-url]').fill('https://live.douyin.com/700001')
  await page.locator('[data-test=f-record]').uncheck()
  await box.locator('[data-test=f-notify-live_end]').uncheck()
  await box.locator('[data-test=f-notify-danmaku_error]').check()
  const [req] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/v1/watch/add')),
    page.locator('[data-test=f-submit]').click(),
  ])
  assert.deepEqual(JSON.parse(req.postData()).notify_events, ['live_start', 'record_error', 'danmaku_error'])
  await page.locator('[data-test=toast]', { hasText: '已加入监听' }).waitFor()
  const [task] = (await api('/api/v1/watch/list')).items
  assert.deepEqual([...task.notify_events].sort(), ['danmaku_error', 'live_start', 'record_error'])

  const card = page.locator('[data-test=task-card]')
  await card.getByRole('button', { name: '设置', exact: true }).click()
  assert.equal(await box.locator('[data-test=f-notify-live_end]').isChecked(), false)
  assert.equal(await box.locator('[data-test=f-notify-danmaku_error]').isChecked(), true)
  // None chosen is refused: to the backend an empty list means the defaults.
  for (const e of ['live_start', 'record_error', 'danmaku_error']) await box.locator(`[data-test=f-notify-${e}]`).uncheck()
  await page.locator('[data-test=f-submit]').click()
  await page.getByText('请至少选择一个通知事件').waitFor()
  await box.locator('[data-test=f-notify-live_end]').check()
  const [upd] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/v1/watch/update')),
    page.locator('[data-test=f-submit]').click(),
  ])
  assert.deepEqual(JSON.parse(upd.postData()).notify_events, ['live_end'])
  await page.locator('[data-test=toast]', { hasText: '已保存' }).waitFor()
  const [saved] = (await api('/api/v1/watch/list')).items
  assert.deepEqual(saved.notify_events, ['live_end'])
  await page.close()
})
