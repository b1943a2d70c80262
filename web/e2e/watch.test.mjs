import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'
import { fakeBridge, liveRoomScenario, makeFlv, startFlvServer } from './fakes.mjs'

const ROOM = 'https://live.douyin.com/123456'
const toast = (page, text) => page.locator('[data-test=toast]', { hasText: text }).first().waitFor()

let browser, backend, flv, work, recDir
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-e2e-watch-'))
  recDir = path.join(work, 'records')
  flv = await startFlvServer(makeFlv(work), 30)
  const bridge = fakeBridge(path.join(work, 'bridge'), liveRoomScenario(flv.url))
  backend = new Backend({
    port: await freePort(),
    dir: path.join(work, 'app'),
    env: { VANTREL_NODE_PATH: bridge.nodePath, XDG_CACHE_HOME: path.join(work, 'cache'), RECORD_DIR: recDir },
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

describe('watch screen against the real backend', () => {
  test('a manual recording starts, shows its card, stops, and its file converts in the library', async () => {
    const page = await browser.newPage()
    await page.goto(backend.base + '/ui/')
    await page.locator('[data-test=rooms-empty], [data-test=task-card], [data-test=record-card]').first().waitFor()

    await page.locator('[data-test=new-record]').click()
    await page.locator('[data-test=r-url]').fill(ROOM)
    await page.locator('[data-test=r-submit]').click()
    await toast(page, '录制已开始')
    const card = page.locator('[data-test=record-card]')
    await card.locator('[data-test=record-status]', { hasText: '录制中' }).waitFor()
    await card.getByText('手动录制').waitFor()
    await card.locator('.anchor', { hasText: '测试主播' }).waitFor()
    await page.locator('[data-test=stat-records]', { hasText: '1 /' }).waitFor()

    // Let a little of the stream reach the file, then stop through the in-page confirmation.
    await card.getByText('当前分段').waitFor()
    await page.waitForTimeout(1500)
    await card.locator('[data-test=record-stop]').click()
    await page.locator('[data-test=confirm-ok]').click()
    await toast(page, '已发送停止指令，正在收尾分段…')
    await card.locator('[data-test=record-status]', { hasText: '已停止' }).waitFor()

    await card.locator('[data-test=record-files]').click()
    const item = page.locator('[data-test=lib-item]').first()
    await item.waitFor()
    assert.equal(await page.locator('[data-test=lib-keyword]').inputValue(), '测试主播')
    assert.equal(await item.locator('[data-test=b-mp4]').count(), 0)

    await item.locator('[data-test=to-mp4]').click()
    assert.equal(await page.locator('[data-test=c-delete]').isChecked(), true)
    await page.locator('[data-test=c-submit]').click()
    await toast(page, '转换已提交，成功后删除源文件')
    await page.locator('[data-test=job-state]', { hasText: '已完成' }).waitFor({ timeout: 30_000 })
    // The job list reload after the last job also re-reads the files: the MP4 replaces the FLV.
    await item.locator('[data-test=b-mp4]').waitFor()
    assert.equal(await item.locator('[data-test=b-flv]').count(), 0)
    await page.close()
  })

  test('the library groups a.flv, a.mp4 and a_danmaku.mp4 and filters by platform and keyword', async () => {
    const dir = path.join(recDir, 'bilibili', '主播乙')
    fs.mkdirSync(dir, { recursive: true })
    for (const n of ['a.flv', 'a.mp4', 'a_danmaku.mp4', 'b.flv']) fs.writeFileSync(path.join(dir, n), 'x'.repeat(100))
    const page = await browser.newPage()
    await page.goto(backend.base + '/ui/')
    await page.locator('[data-test=view-library]').click()
    const a = page.locator('[data-test=lib-item][data-key="bilibili/主播乙/a"]')
    const b = page.locator('[data-test=lib-item][data-key="bilibili/主播乙/b"]')
    await a.waitFor()
    for (const badge of ['b-flv', 'b-mp4', 'b-danmaku']) assert.equal(await a.locator(`[data-test=${badge}]`).count(), 1)
    assert.equal(await a.locator('[data-test=to-mp4]').count(), 0)
    await a.getByText('播放弹幕版').waitFor()
    assert.equal(await b.locator('[data-test=to-mp4]').count(), 1)

    await page.locator('.library [data-platform=douyin]').click()
    await a.waitFor({ state: 'detached' })
    await page.locator('.library [data-platform=bilibili]').click()
    await page.locator('[data-test=lib-keyword]').fill('A')
    await a.waitFor()
    assert.equal(await b.count(), 0)
    await page.close()
  })
})
