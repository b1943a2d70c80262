// The recording disk panel, the header's disk indicator and the VOD catalogue card against the
// real program: figures from the real disk, settings saved through the configuration routes and
// read back after a reload, and the state environment variables lock.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'

const SIZE = /^\d+(\.\d+)? (B|KB|MB|GB)$/
const toast = (page, text) => page.locator('[data-test=toast]', { hasText: text }).first().waitFor()
const require = createRequire(import.meta.url)
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

function writeRecordings(recDir, files) {
  for (const [rel, size] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(recDir, rel)), { recursive: true })
    fs.writeFileSync(path.join(recDir, rel), Buffer.alloc(size))
  }
}

async function apiGet(backend, route) {
  const res = await fetch(backend.base + route)
  assert.equal(res.status, 200, route)
  return (await res.json()).data
}

let browser, work
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-disk-'))
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  fs.rmSync(work, { recursive: true, force: true })
})

describe('settings the user edits', () => {
  let backend, closedPort
  before(async () => {
    closedPort = await freePort()
    const dir = path.join(work, 'edit')
    const recDir = path.join(dir, 'rec')
    fs.mkdirSync(dir, { recursive: true })
    // No floor to start with: the machine's own disk may be nearly full.
    fs.writeFileSync(path.join(dir, 'config.yaml'), `record:\n  dir: ${JSON.stringify(recDir)}\n  min_free_mb: 0\n`)
    writeRecordings(recDir, {
      'bilibili/主播甲/a.flv': 3000,
      'bilibili/主播甲/a_seg002.flv': 1000,
      'douyin/主播乙/b.mp4': 9000,
    })
    // An empty variable leaves the floor to the files, where the screen can change it.
    backend = new Backend({ port: await freePort(), dir, env: { XDG_CACHE_HOME: path.join(dir, 'cache'), RECORD_MIN_FREE_MB: '' } })
    await backend.start()
  })
  after(async () => {
    await backend?.stop()
  })

  test('the disk panel shows the free space and where recordings take it; the floor is saved', async () => {
    const page = await browser.newPage()
    await page.goto(backend.base + '/ui/#/settings')
    const panel = page.locator('[data-test=disk-panel]')
    const free = panel.locator('[data-test=disk-free]')
    await free.waitFor()
    assert.match(await free.innerText(), SIZE)
    assert.equal(await panel.locator('[data-test=disk-low]').count(), 0)
    // The header shows the same disk on every screen.
    const indicator = page.locator('[data-test=disk-indicator]')
    await indicator.filter({ hasText: '磁盘' }).waitFor()
    assert.match(await indicator.getAttribute('class'), /\bok\b/)

    const platforms = panel.locator('[data-test=disk-platform]')
    await platforms.first().waitFor()
    assert.deepEqual(
      (await platforms.locator('summary').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['抖音 9.0 KB · 1 个文件', '哔哩哔哩 4.0 KB · 2 个文件'],
    )
    await platforms.nth(1).locator('summary').click()
    await platforms.nth(1).getByText('主播甲').waitFor()

    const floor = panel.locator('[data-test=disk-min-free]')
    assert.equal(await floor.inputValue(), '0')
    await floor.fill('2048')
    await panel.locator('[data-test=disk-min-free-save]').click()
    await toast(page, '配置已保存')
    assert.equal((await apiGet(backend, '/api/v1/config')).config.record.min_free_mb, 2048)
    assert.equal((await apiGet(backend, '/api/v1/storage')).min_free_bytes, 2048 * 1024 * 1024)

    await page.reload()
    await page.waitForFunction(() => document.querySelector('[data-test=disk-min-free]')?.value === '2048')
    await page.close()
  })

  test('the unconfigured VOD screen leads to the card, whose address is saved and read back', async () => {
    const page = await browser.newPage()
    await page.goto(backend.base + '/ui/#/vod')
    await page.locator('[data-test=vod-input]').fill('测试剧')
    await page.locator('[data-test=vod-search]').click()
    const panel = page.locator('[data-test=error-panel]')
    await panel.filter({ hasText: 'VOD_BASE_URL' }).waitFor()
    await panel.locator('[data-test=error-action]').click()

    // The address field of the card is brought into view and focused.
    const card = page.locator('[data-test=vod-card]')
    const address = card.locator('[data-field="vod.base_url"]')
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-field') === 'vod.base_url')
    await card.locator('[data-test=vod-state]', { hasText: '未配置' }).waitFor()

    const url = `http://127.0.0.1:${closedPort}/api.php/provide/vod`
    await address.fill(url)
    await card.locator('[data-field="vod.api_id"]').fill('7')
    await card.locator('[data-field="vod.apikey"]').fill('secret-key')
    await card.locator('[data-field="vod.concurrency"]').fill('4')
    await card.locator('[data-test=vod-save]').click()
    await toast(page, '配置已保存')

    await page.reload()
    await card.locator('[data-test=vod-state]', { hasText: '已配置' }).waitFor()
    assert.equal(await address.inputValue(), url)
    assert.equal(await card.locator('[data-field="vod.api_id"]').inputValue(), '7')
    assert.equal(await card.locator('[data-field="vod.concurrency"]').inputValue(), '4')
    const key = card.locator('[data-field="vod.apikey"]')
    assert.equal(await key.getAttribute('type'), 'password')
    assert.equal(await key.inputValue(), '******')

    // Saving another card sends the masked key back: the stored key stays.
    await page.locator('[data-test=disk-min-free]').fill('0')
    await page.locator('[data-test=disk-min-free-save]').click()
    await toast(page, '配置已保存')
    const saved = fs.readFileSync(path.join(backend.dir, 'config.local.yaml'), 'utf8')
    assert.match(saved, /secret-key/)
    assert.equal((await apiGet(backend, '/api/v1/config')).config.vod.base_url, url)
    await page.close()
  })
})

describe('settings set by the environment, and a disk under its floor', () => {
  let backend, underFloor
  before(async () => {
    const dir = path.join(work, 'env')
    const recDir = path.join(dir, 'rec')
    fs.mkdirSync(dir, { recursive: true })
    writeRecordings(recDir, { 'huya/一个名字很长很长很长很长很长很长的主播/c.flv': 5000, 'loose.flv': 10 })
    backend = new Backend({
      port: await freePort(),
      dir,
      env: {
        XDG_CACHE_HOME: path.join(dir, 'cache'),
        RECORD_DIR: recDir,
        // The highest floor the setting takes (1 TiB): above what test machines have free.
        RECORD_MIN_FREE_MB: '1048576',
        VOD_BASE_URL: 'http://127.0.0.1:9/api.php/provide/vod',
        VOD_APIKEY: 'env-key',
      },
    })
    await backend.start()
    const disk = await apiGet(backend, '/api/v1/storage')
    underFloor = disk.free_bytes < disk.min_free_bytes
  })
  after(async () => {
    await backend?.stop()
  })

  test('locked fields are read-only with their variable named; the warning shows in the panel and the header', async (t) => {
    if (!underFloor) return t.skip('this disk has more than 1 TiB free')
    const page = await browser.newPage()
    await page.goto(backend.base + '/ui/#/settings')
    const panel = page.locator('[data-test=disk-panel]')
    await panel.locator('[data-test=disk-low]').waitFor()
    await page.locator('[data-test=disk-indicator].low', { hasText: '磁盘不足' }).waitFor()
    assert.equal(await panel.locator('[data-test=disk-min-free]').getAttribute('readonly'), '')
    await panel.getByText('RECORD_MIN_FREE_MB').waitFor()

    const card = page.locator('[data-test=vod-card]')
    await card.locator('[data-test=vod-state]', { hasText: '已配置' }).waitFor()
    for (const [field, env] of [['vod.base_url', 'VOD_BASE_URL'], ['vod.apikey', 'VOD_APIKEY']]) {
      assert.equal(await card.locator(`[data-field="${field}"]`).getAttribute('readonly'), '', field)
      await card.getByText(`由环境变量 ${env} 设置`).waitFor()
    }
    assert.equal(await card.locator('[data-field="vod.api_id"]').getAttribute('readonly'), null)
    await page.close()
  })

  for (const scheme of ['dark', 'light']) {
    test(`the panel and card fit 360 px and pass an accessibility scan (${scheme})`, async () => {
      const page = await browser.newPage({ viewport: { width: 360, height: 740 }, colorScheme: scheme })
      await page.goto(backend.base + '/ui/#/settings')
      await page.locator(underFloor ? '[data-test=disk-low]' : '[data-test=disk-free]').waitFor()
      await page.locator('[data-test=vod-card] [data-test=vod-state]').waitFor()
      for (const s of await page.locator('[data-test=disk-platform] summary').all()) await s.click()
      await page.getByText('一个名字很长很长很长很长很长很长的主播').waitFor()
      const [scroll, client] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth])
      assert.ok(scroll <= client, `${scroll} > ${client}`)
      await page.addScriptTag({ content: axeSource })
      const violations = await page.evaluate(async () => (await window.axe.run(document)).violations)
      const serious = violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`)
      assert.deepEqual(serious, [])
      await page.close()
    })
  }
})
