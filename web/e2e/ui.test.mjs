// The interface as a new user meets it, against the real program with every outside service a
// local fake (or a closed port): hash routes, failures that say what to do, the service
// banner, phone width and an accessibility scan in both colour schemes.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import { after, before, describe, test } from 'node:test'
import os from 'node:os'
import path from 'node:path'
import { Backend, freePort, launchBrowser } from './harness.mjs'
import { fakeBridge, liveRoomScenario } from './fakes.mjs'

const title = (page) => page.locator('[data-test=title]')

// Every screen with its address and title. The room detail has no menu entry: it opens from
// a room's card, so it is reached by address only.
const SCREENS = [
  { tab: 'parse', hash: '#/parse', title: '短视频去水印' },
  { tab: 'vod', hash: '#/vod', title: '影视聚合' },
  { tab: 'watch', hash: '#/watch', title: '监听管理' },
  { tab: 'live', hash: '#/live', title: '直播解析' },
  { tab: 'danmaku', hash: '#/danmaku', title: '抖音弹幕间' },
  { tab: 'logs', hash: '#/logs', title: '调用日志' },
  { tab: 'settings', hash: '#/settings', title: '设置' },
  { tab: null, hash: '#/room/none', title: '房间详情' },
]

let browser, backend, closedPort, work
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-ui-'))
  // A port nobody listens on stands in for a platform host the machine cannot reach.
  closedPort = await freePort()
  // Live rooms answer through the fake bridge (no stream is fetched: rooms are added without
  // recording).
  const bridge = fakeBridge(path.join(work, 'bridge'), liveRoomScenario(`http://127.0.0.1:${closedPort}/live.flv`))
  backend = new Backend({
    port: await freePort(),
    env: {
      SKYVANE_TEST_SHORTVIDEO_ORIGINS: `https://haokan.baidu.com=http://127.0.0.1:${closedPort}`,
      VANTREL_NODE_PATH: bridge.nodePath,
      XDG_CACHE_HOME: path.join(work, 'cache'),
    },
  })
  await backend.start()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await backend?.stop()
  backend?.cleanup()
  fs.rmSync(work, { recursive: true, force: true })
})

async function openAt(hash, opts = {}) {
  const page = await browser.newPage(opts)
  await page.goto(backend.base + '/ui/' + hash)
  return page
}

describe('hash routes', () => {
  test('every menu entry opens its screen and address; reload keeps it; back and forward move', async () => {
    const page = await openAt('')
    await title(page).filter({ hasText: '监听管理' }).waitFor()
    assert.match(page.url(), /#\/watch$/)
    const visited = []
    for (const s of SCREENS.filter((x) => x.tab)) {
      await page.locator(`.sidebar [data-tab=${s.tab}]`).click()
      await title(page).filter({ hasText: s.title }).waitFor()
      assert.ok(page.url().endsWith('/ui/' + s.hash), page.url())
      visited.push(s)
    }
    await page.reload()
    await title(page).filter({ hasText: '设置' }).waitFor()
    for (const s of visited.slice(0, -1).reverse()) {
      await page.goBack()
      await title(page).filter({ hasText: s.title }).waitFor()
      assert.ok(page.url().endsWith(s.hash))
    }
    await page.goForward()
    await title(page).filter({ hasText: visited[1].title }).waitFor()
    await page.close()
  })

  test('every address opens its screen directly and survives a reload', async () => {
    const page = await browser.newPage()
    for (const s of SCREENS) {
      await page.goto(backend.base + '/ui/' + s.hash)
      await title(page).filter({ hasText: s.title }).waitFor()
      await page.reload()
      await title(page).filter({ hasText: s.title }).waitFor()
    }
    await page.close()
  })

  test('the window opens the last screen; live and danmaku addresses carry their room', async () => {
    const ctx = await browser.newContext()
    const page = await ctx.newPage()
    await page.goto(backend.base + '/ui/#/logs')
    await title(page).filter({ hasText: '调用日志' }).waitFor()
    await page.goto(backend.base + '/ui/')
    await title(page).filter({ hasText: '调用日志' }).waitFor()

    // The danmaku address fills the room and enters it (the socket itself is not needed here).
    await page.routeWebSocket(/\/api\/v1\/live\/danmaku/, (ws) => ws.close())
    await page.goto(backend.base + '/ui/#/danmaku?platform=huya&room=778899')
    await title(page).filter({ hasText: '抖音弹幕间' }).waitFor()
    assert.equal(await page.locator('[data-test=dm-room]').inputValue(), '778899')
    assert.equal(await page.locator('[data-test=dm-platform]').inputValue(), 'huya')

    // A link parsed on the live screen is written into the address.
    await page.goto(backend.base + '/ui/#/live')
    await page.locator('[data-test=live-input]').fill('https://example.invalid/room')
    await page.locator('[data-test=live-go]').click()
    await page.locator('[data-test=error-panel]').waitFor()
    assert.match(page.url(), /#\/live\?url=https%3A%2F%2Fexample\.invalid%2Froom$/)
    await page.reload()
    assert.equal(await page.locator('[data-test=live-input]').inputValue(), 'https://example.invalid/room')
    await ctx.close()
  })
})

describe('failures', () => {
  test('an offline share-link parse says what to do, offers retry and details, and stays', async () => {
    const page = await openAt('#/parse')
    await page.locator('[data-test=parse-input]').fill('复制打开 https://haokan.baidu.com/v?vid=1 看看')
    await page.locator('[data-test=parse-go]').click()
    const panel = page.locator('[data-test=error-panel]')
    await panel.waitFor()
    assert.equal(
      await panel.locator('[data-test=error-text]').innerText(),
      '无法连接 127.0.0.1，请检查网络或在设置中填写代理',
    )
    // No English and no request id in the sentence itself.
    assert.doesNotMatch(await panel.locator('[data-test=error-text]').innerText(), /[A-Za-z]{5,}|[0-9a-f]{12,}/)
    assert.equal(await page.locator('[data-test=toast]').count(), 0)

    await panel.locator('[data-test=error-details]').click()
    const detail = await panel.locator('[data-test=error-detail-text]').innerText()
    // The library's words (and the address they quote) stay in the program's log, found by the
    // request id.
    assert.doesNotMatch(detail, /Get "|vid=1/)
    assert.match(detail, /请求编号：\S+/)
    await panel.locator('[data-test=error-copy]').waitFor()

    // Retry is a new attempt and fails the same way; the failure then stays on screen.
    const calls = []
    page.on('request', (r) => r.url().includes('/api/v1/parse') && calls.push(r.url()))
    await panel.locator('[data-test=error-retry]').click()
    await page.waitForFunction(() => document.querySelector('[data-test=error-panel]') && !document.querySelector('.spinner'))
    assert.equal(calls.length, 1)
    await new Promise((r) => setTimeout(r, 6500))
    assert.ok(await panel.isVisible())

    // The next step is one click away: the proxy field in the settings.
    await panel.locator('[data-test=error-action]').click()
    await title(page).filter({ hasText: '设置' }).waitFor()
    assert.match(page.url(), /#\/settings\?field=proxy$/)
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-field') === 'proxy')
    await page.close()
  })

  test('an unconfigured catalogue says where to configure it', async () => {
    const page = await openAt('#/vod')
    await page.locator('[data-test=vod-input]').fill('测试剧')
    await page.locator('[data-test=vod-search]').click()
    await page.locator('[data-test=error-text]').filter({ hasText: /^影视聚合还没有配置资源站.*VOD_BASE_URL/ }).waitFor()
    await page.close()
  })

  test('an unsupported link lists the link forms that work', async () => {
    const page = await openAt('#/parse')
    await page.locator('[data-test=parse-input]').fill('https://unknown.example.com/video/1')
    await page.locator('[data-test=parse-go]').click()
    await page.locator('[data-test=error-text]').filter({ hasText: /^暂不支持这个链接。支持：/ }).waitFor()
    await page.close()
  })
})

test('the local service stopping shows one banner, not a network error, and it clears', async () => {
  const own = new Backend({ port: await freePort() })
  await own.start()
  const page = await browser.newPage()
  try {
    await page.goto(own.base + '/ui/#/logs')
    await title(page).filter({ hasText: '调用日志' }).waitFor()
    await own.stop()
    await page.locator('.sidebar [data-tab=settings]').click()
    await page.locator('.sidebar [data-tab=logs]').click()
    const banner = page.locator('[data-test=service-banner]')
    await banner.waitFor({ timeout: 20_000 })
    assert.match(await banner.innerText(), /本机服务没有响应.*自动重试/)
    const body = await page.locator('body').innerText()
    assert.equal(body.split('本机服务没有响应').length - 1, 1, body)
    assert.doesNotMatch(body, /检查网络/)
    assert.equal(await page.locator('[data-test=toast]').count(), 0)

    await own.start()
    await page.locator('[data-test=service-retry]').click()
    await banner.waitFor({ state: 'detached' })
  } finally {
    await page.close()
    await own.stop()
    own.cleanup()
  }
})

describe('rooms at scale', () => {
  test('a batch of five links with one bad line adds four and reports the bad line', async () => {
    const page = await openAt('#/watch')
    await page.locator('[data-test=batch-add]').click()
    const links = [1, 2, 0, 3, 4].map((n) => (n ? `https://live.douyin.com/90000${n}` : '这不是链接'))
    await page.locator('[data-test=batch-input]').fill(links.join('\n'))
    await page.locator('[data-test=batch-record]').uncheck()
    // The single-add dialog's event choice and defaults; changed here, it goes to every room.
    for (const [e, on] of [['live_start', true], ['live_end', true], ['record_error', true], ['danmaku_error', false]]) {
      assert.equal(await page.locator(`[data-test=batch-notify-${e}]`).isChecked(), on, e)
    }
    await page.locator('[data-test=batch-notify-live_end]').uncheck()
    await page.locator('[data-test=batch-notify-danmaku_error]').check()
    await page.locator('[data-test=batch-submit]').click()
    const lines = page.locator('[data-test=batch-line]')
    await page.locator('[data-test=batch-results]').filter({ hasText: '已添加 4 个，1 个未添加' }).waitFor({ timeout: 30_000 })
    assert.equal(await lines.count(), 5)
    const bad = lines.filter({ hasText: '✗' })
    assert.equal(await bad.count(), 1)
    assert.match(await bad.innerText(), /第 3 行[\s\S]*这不是链接[\s\S]*✗ \S+/)
    assert.equal(await lines.filter({ hasText: '✓ 已添加' }).count(), 4)
    await page.getByRole('button', { name: '完成' }).click()
    await page.locator('[data-test=task-card]').nth(3).waitFor()
    assert.equal(await page.locator('[data-test=task-card]').count(), 4)
    const listed = await (await fetch(backend.base + '/api/v1/watch/list')).json()
    assert.deepEqual(
      listed.data.items.map((t) => t.notify_events),
      Array(4).fill(['live_start', 'record_error', 'danmaku_error']),
    )

    // Search narrows the list; two selected rooms are stopped together.
    await page.locator('[data-test=room-search]').fill('900003')
    await page.waitForFunction(() => document.querySelectorAll('[data-test=task-card]').length === 1)
    await page.locator('[data-test=room-search]').fill('')
    await page.locator('[data-test=task-select]').nth(0).check()
    await page.locator('[data-test=task-select]').nth(1).check()
    await page.locator('[data-test=batch-bar]').filter({ hasText: '已选 2 个' }).waitFor()
    await page.locator('[data-test=batch-disable]').click()
    await page.locator('[data-test=toast]').filter({ hasText: '已停止监听 2 个房间' }).waitFor()
    await page.locator('[data-test=room-state]').selectOption('stopped')
    await page.waitForFunction(() => document.querySelectorAll('[data-test=task-card]').length === 2)
    await page.close()
  })

  test('dialogs keep focus inside and give it back; toasts close, are announced and stay on their screen', async () => {
    const page = await openAt('#/watch')
    const opener = page.locator('[data-test=new-watch]')
    await opener.focus()
    await opener.press('Enter')
    await page.locator('[data-test=modal]').waitFor()
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'f-url')
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab')
      assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[data-test=modal]')), `tab ${i} left the dialog`)
    }
    await page.keyboard.press('Escape')
    await page.locator('[data-test=modal]').waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-test')), 'new-watch')

    // A toast: announced, closable, and gone when the user moves to another screen.
    assert.equal(await page.locator('.toasts [aria-live]').count(), 1)
    await page.locator('[data-test=task-select]').first().check()
    await page.locator('[data-test=batch-enable]').click()
    const t = page.locator('[data-test=toast]').filter({ hasText: '已开始监听 1 个房间' })
    await t.waitFor()
    await t.locator('[data-test=toast-close]').click()
    await t.waitFor({ state: 'detached' })
    await page.locator('[data-test=batch-enable]').click()
    await t.waitFor()
    await page.locator('.sidebar [data-tab=parse]').click()
    await title(page).filter({ hasText: '短视频去水印' }).waitFor()
    assert.deepEqual(await page.locator('[data-test=toast]').allInnerTexts(), [])
    await page.close()
  })
})

describe('phone width and accessibility', () => {
  test('no screen scrolls sideways at 360 px', async () => {
    const page = await browser.newPage({ viewport: { width: 360, height: 740 } })
    for (const s of SCREENS) {
      await page.goto(backend.base + '/ui/' + s.hash)
      await title(page).filter({ hasText: s.title }).waitFor()
      await page.waitForTimeout(300)
      const [scroll, client] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth])
      assert.ok(scroll <= client, `${s.hash}: ${scroll} > ${client}`)
    }
    await page.close()
  })

  const require = createRequire(import.meta.url)
  const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

  for (const scheme of ['dark', 'light']) {
    test(`no serious or critical accessibility violation on any screen (${scheme})`, async () => {
      const page = await browser.newPage({ colorScheme: scheme })
      const found = []
      for (const s of SCREENS) {
        await page.goto(backend.base + '/ui/' + s.hash)
        await title(page).filter({ hasText: s.title }).waitFor()
        await page.waitForTimeout(300)
        await page.addScriptTag({ content: axeSource })
        const violations = await page.evaluate(async () => (await window.axe.run(document)).violations)
        for (const v of violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')) {
          found.push(`${s.hash} ${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`)
        }
      }
      assert.deepEqual(found, [])
      await page.close()
    })
  }
})
