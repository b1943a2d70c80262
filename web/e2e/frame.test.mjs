import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'

const title = (page) => page.locator('[data-test=title]')
const indicator = (page) => page.locator('[data-test=indicator]')

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

describe('frame against the real backend', () => {
  let backend
  before(async () => {
    backend = new Backend({ port: await freePort() })
    await backend.start()
  })
  after(async () => {
    await backend.stop()
    backend.cleanup()
  })

  test('the gate passes, the start tab shows, and navigation follows history', async () => {
    const page = await browser.newPage()
    await page.goto(backend.base + '/ui/')
    await title(page).filter({ hasText: '监听管理' }).waitFor()
    await indicator(page).filter({ hasText: '已连接' }).waitFor()
    await page.locator('.sidebar [data-tab=vod]').click()
    await title(page).filter({ hasText: '影视聚合' }).waitFor()
    await page.locator('.sidebar [data-tab=settings]').click()
    await title(page).filter({ hasText: '设置' }).waitFor()
    await page.goBack()
    await title(page).filter({ hasText: '影视聚合' }).waitFor()
    await page.goBack()
    await title(page).filter({ hasText: '监听管理' }).waitFor()
    await page.close()
  })

  test('the interface is served with the right types and cache rules', async () => {
    const index = await fetch(backend.base + '/ui/')
    assert.equal(index.status, 200)
    assert.match(index.headers.get('content-type'), /^text\/html/)
    assert.equal(index.headers.get('cache-control'), 'no-cache')
    const html = await index.text()
    const script = html.match(/src="(\/ui\/assets\/[^"]+\.js)"/)[1]
    const js = await fetch(backend.base + script)
    assert.match(js.headers.get('content-type'), /^text\/javascript/)
    assert.match(js.headers.get('cache-control'), /immutable/)
  })

  test('the narrow layout uses the bottom bar and a slide-in menu', async () => {
    const page = await browser.newPage({ viewport: { width: 390, height: 800 } })
    await page.goto(backend.base + '/ui/')
    await title(page).filter({ hasText: '监听管理' }).waitFor()
    await page.locator('.bottombar [data-tab=parse]').click()
    await title(page).filter({ hasText: '短视频去水印' }).waitFor()
    await page.locator('.menu-button').click()
    await page.locator('.sidebar.open [data-tab=settings]').click()
    await title(page).filter({ hasText: '设置' }).waitFor()
    assert.equal(await page.locator('.sidebar.open').count(), 0)
    await page.close()
  })
})

test('the indicator follows the backend going away and coming back', async () => {
  const backend = new Backend({ port: await freePort() })
  const page = await browser.newPage()
  try {
    // Drive the page's timers by hand so the 30-second health interval takes no real time.
    await page.clock.install()
    await backend.start()
    await page.goto(backend.base + '/ui/')
    await indicator(page).filter({ hasText: '已连接' }).waitFor()

    await backend.stop()
    await page.clock.runFor(30_000)
    await indicator(page).filter({ hasText: '未连接' }).waitFor()

    await backend.start()
    await page.clock.runFor(30_000)
    await indicator(page).filter({ hasText: '已连接' }).waitFor()
  } finally {
    await page.close()
    await backend.stop()
    backend.cleanup()
  }
})

test('a token the backend refuses sends the user to the settings screen', async () => {
  const backend = new Backend({ port: await freePort(), token: 'right-token' })
  await backend.start()
  const page = await browser.newPage()
  try {
    await page.goto(backend.base + '/ui/')
    // The page holds no token: the watch list poll is refused and the frame opens the settings.
    await title(page).filter({ hasText: '设置' }).waitFor()
    const refused = await page.evaluate(async (base) => (await fetch(base + '/api/v1/logs')).status, backend.base)
    assert.equal(refused, 401)
    await page.locator('.sidebar [data-tab=settings]').click()
    await page.locator('[data-test=token-input]').fill(' right-token ')
    await page.locator('[data-test=token-save]').click()
    await page.locator('[data-test=token-test]').click()
    await page.locator('[data-test=token-test-result]').filter({ hasText: '服务正常（/health 返回 up）' }).waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('vt.token')), 'right-token')
  } finally {
    await page.close()
    await backend.stop()
    backend.cleanup()
  }
})

test('the watch badge poll meeting 401 jumps to settings; a saved token keeps the start tab', async () => {
  const backend = new Backend({ port: await freePort(), token: 'right-token' })
  await backend.start()
  const page = await browser.newPage()
  try {
    // Only the frame's own watch-list poll runs on the settings screen: count its refusals.
    let refusedPolls = 0
    page.on('response', (r) => r.url().includes('/api/v1/watch/list') && r.status() === 401 && refusedPolls++)
    await page.goto(backend.base + '/ui/')
    await page.locator('[data-test=toast]', { hasText: '已为你跳转到设置页，请检查访问令牌' }).waitFor()
    await title(page).filter({ hasText: '设置' }).waitFor()
    // The page may act on the refusal before the test hears of the response.
    for (let i = 0; i < 100 && refusedPolls < 1; i++) await new Promise((r) => setTimeout(r, 50))
    assert.ok(refusedPolls >= 1)
    assert.equal(await page.locator('[data-test=toast]').count(), 1)

    // The address keeps the settings screen across a reload; the rooms address is opened.
    await page.evaluate(() => {
      localStorage.setItem('vt.token', 'right-token')
      history.replaceState(null, '', '#/watch')
    })
    await page.reload()
    await title(page).filter({ hasText: '监听管理' }).waitFor()
    await page.locator('[data-test=stat-tasks]', { hasText: '0 / 20' }).waitFor()
    assert.equal(await title(page).innerText(), '监听管理')
  } finally {
    await page.close()
    await backend.stop()
    backend.cleanup()
  }
})
