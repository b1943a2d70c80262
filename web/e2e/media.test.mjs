// The media screens and the call log against the real backend, with every outside service
// replaced by a local fake: a short-video platform page, a VOD catalogue and HLS host, a live
// room behind the fake node bridge and an FLV host.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'
import { fakeBridge, makeMedia, startServer } from './fakes.mjs'

const title = (page) => page.locator('[data-test=title]')

let browser, media, server, backend, work
const vodHits = []

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'skyvane-media-'))
  makeMedia(work)
  const catalogue = (u) => {
    vodHits.push(u.searchParams.get('wd'))
    const m3u8 = `${server.base}/hls/index.m3u8`
    const list = u.searchParams.get('wd') === '没有' ? [] : [{
      vod_id: 7, vod_name: '测试剧', vod_pic: '', vod_remarks: '更新至2集', type_name: '剧集', vod_year: '2024',
      vod_actor: '演员甲', vod_director: '导演乙', vod_content: '<p>一部测试剧。</p>', vod_score: '8.8', vod_total: 2,
      vod_play_from: 'm3u8', vod_play_url: `第1集$${m3u8}#第2集$${m3u8}`,
    }]
    return { body: { code: 1, msg: 'ok', page: 1, pagecount: 1, total: list.length, list } }
  }
  server = await startServer(work, {
    '/api.php/provide/vod': catalogue,
    '/v': () => ({
      type: 'text/html',
      body: `<html><script>window.__PRELOADED_STATE__ = {"curVideoMeta":{"title":"好看/测试:视频","poster":"${server.base}/cover.jpg",` +
        `"playurl":"${server.base}/v.mp4","mth":{"mthid":"m1","author_name":"测试作者","author_photo":""}}};</script></html>`,
    }),
  })
  const bridgeDir = path.join(work, 'bridge')
  fs.mkdirSync(bridgeDir)
  const { nodePath: node } = fakeBridge(bridgeDir, {
    answers: {
      resolve: { result: { id: '123456', title: 'Room', owner: 'Anchor' } },
      info: { result: { roomId: '123456', living: true, owner: '测试主播', title: '测试直播', cover: '' } },
      stream: { result: { url: `${server.base}/live.flv`, name: 'origin', source: 'fake', onlyAudio: false } },
    },
  })
  backend = new Backend({
    port: await freePort(),
    env: {
      SKYVANE_TEST_SHORTVIDEO_ORIGINS: `https://haokan.baidu.com=${server.base}`,
      VOD_BASE_URL: `${server.base}/api.php/provide/vod`,
      VOD_APIKEY: 'k',
      VANTREL_NODE_PATH: node,
      XDG_CACHE_HOME: path.join(work, 'cache'),
      // The fake media host is on 127.0.0.1, which the media proxy refuses unless allowed.
      MEDIA_PROXY_ALLOW_PRIVATE: '1',
    },
  })
  await backend.start()
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await backend?.stop()
  backend?.cleanup()
  await server?.close()
  fs.rmSync(work, { recursive: true, force: true })
})

async function open(tab, viewport) {
  const page = await browser.newPage(viewport ? { viewport } : undefined)
  await page.goto(backend.base + '/ui/')
  await title(page).filter({ hasText: '监听管理' }).waitFor()
  await page.evaluate((t) => {
    location.hash = '#/' + t
  }, tab)
  return page
}

const playedPast = (page, sel, secs) =>
  page.waitForFunction(([s, n]) => (document.querySelector(s)?.currentTime ?? 0) > n, [sel, secs], { timeout: 30_000 })

describe('media screens', () => {
  test('a share link is parsed through the fake platform page and plays through the stream proxy', async () => {
    const page = await open('parse')
    await page.locator('[data-test=parse-input]').fill('看看这个 https://haokan.baidu.com/v?vid=123 复制打开')
    await page.locator('[data-test=parse-go]').click()
    await page.locator('[data-test=parse-title]').filter({ hasText: '好看/测试:视频' }).waitFor()
    await page.getByText('测试作者').waitFor()
    const dl = page.locator('[data-test=download-video]')
    assert.equal(await dl.getAttribute('download'), '好看_测试_视频.mp4')
    assert.match(await dl.getAttribute('href'), /\/api\/v1\/download\?url=.*&filename=/)
    await page.locator('[data-test=parse-player]').evaluate((v) => v.play().catch(() => {}))
    await playedPast(page, '[data-test=parse-player]', 1)
    assert.ok(server.hits.some((h) => h.startsWith('/v?vid=123')))
    await page.close()
  })

  test('a VOD search fills the poster wall and the recent list; an episode plays over HLS', async () => {
    const page = await open('vod')
    await page.locator('[data-test=vod-popular]').waitFor()
    await page.locator('[data-test=vod-input]').fill('测试剧')
    await page.locator('[data-test=vod-search]').click()
    await page.locator('[data-test=vod-count]').filter({ hasText: '共找到 1 部相关影视' }).waitFor()
    await page.locator('[data-test=vod-recent]').filter({ hasText: '测试剧' }).waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('vt.vod.recent')), '["测试剧"]')
    await page.locator('[data-test=vod-poster]').click()
    await page.locator('[data-test=vod-detail]').filter({ hasText: '导演乙' }).waitFor()
    await page.locator('[data-test=vod-episode]').first().click()
    await page.locator('[data-test=vod-player-title]').filter({ hasText: '测试剧 第1集' }).waitFor()
    await playedPast(page, '[data-test=vod-video]', 1)
    await page.getByRole('button', { name: '下一集' }).click()
    await page.locator('[data-test=vod-player-title]').filter({ hasText: '测试剧 第2集' }).waitFor()

    await page.locator('[data-test=vod-input]').fill('没有')
    await page.locator('[data-test=vod-search]').click()
    await page.locator('[data-test=vod-count]').filter({ hasText: '没有找到相关影视' }).waitFor()
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vt.vod.recent'))), ['没有', '测试剧'])
    await page.close()
  })

  test('a live room parsed through the bridge shows its stream and plays over FLV', async () => {
    const page = await open('live')
    await page.locator('[data-test=live-input]').fill('https://live.douyin.com/123456')
    await page.locator('[data-test=live-go]').click()
    await page.locator('[data-test=live-anchor]').filter({ hasText: '测试主播' }).waitFor()
    await page.locator('[data-test=live-status]').filter({ hasText: '直播中' }).waitFor()
    assert.equal(await page.locator('[data-test=live-record-url]').textContent(), `${server.base}/live.flv`)
    await page.locator('[data-test=live-danmaku]').filter({ hasText: '进入弹幕间' }).waitFor()
    await page.locator('[data-test=live-preview]').click()
    await playedPast(page, '[data-test=live-video]', 1)
    await page.close()
  })
})

describe('call log', () => {
  test('rows are paged, annotated, masked and cleared', async () => {
    // 25 failed calls, one of them carrying a token in the query.
    for (let i = 0; i < 24; i++) await fetch(`${backend.base}/api/v1/convert/get?id=missing${i}`)
    await fetch(`${backend.base}/api/v1/convert/get?id=x&TOKEN=secret`)
    const page = await open('logs')
    await page.locator('[data-test=log-row]').first().waitFor()
    const total = Number((await page.locator('[data-test=logs-total]').textContent()).match(/\d+/)[0])
    assert.ok(total >= 25, `total ${total}`)
    assert.equal(await page.locator('[data-test=log-row]').count(), 20)
    // The page count comes from the total at each load, which other calls may have raised.
    await page.locator('[data-test=next]').click()
    await page.locator('[data-test=page]').filter({ hasText: /^\s*2 \/ \d+\s*$/ }).waitFor()
    await page.locator('[data-test=prev]').click()
    await page.locator('[data-test=page]').filter({ hasText: /^\s*1 \/ \d+\s*$/ }).waitFor()
    await page.locator('[data-test=page-size]').selectOption('50')
    await page.waitForFunction(() => {
      const total = Number(document.querySelector('[data-test=logs-total]')?.textContent.match(/\d+/)?.[0])
      return document.querySelectorAll('[data-test=log-row]').length === Math.min(total, 50)
    })

    await page.locator('[data-test=f-q]').fill('TOKEN')
    await page.locator('[data-test=logs-query]').click()
    await page.locator('[data-test=logs-total]').filter({ hasText: '共 1 条' }).waitFor()
    await page.locator('[data-test=log-row] .log-line').click()
    await page.locator('[data-test=masked]').filter({ hasText: '已掩码' }).waitFor()

    await page.locator('[data-test=remark-edit]').click()
    await page.locator('[data-test=remark-input]').fill('x'.repeat(1200))
    assert.equal((await page.locator('[data-test=remark-input]').inputValue()).length, 1000)
    await page.locator('[data-test=remark-input]').fill('查过了')
    await page.locator('[data-test=remark-save]').click()
    await page.locator('[data-test=toast]').filter({ hasText: '备注已保存' }).waitFor()
    await page.locator('[data-test=remark-edit]').click()
    await page.locator('[data-test=remark-input]').fill('')
    await page.locator('[data-test=remark-save]').click()
    await page.locator('[data-test=toast]').filter({ hasText: '备注已清空' }).waitFor()

    page.on('dialog', (d) => d.accept())
    await page.getByRole('button', { name: '重置' }).click()
    await page.locator('[data-test=logs-clear]').click()
    await page.locator('[data-test=toast]').filter({ hasText: /已清空 \d+ 条日志/ }).waitFor()
    await page.close()
  })

  test('a cleanup preview with 0 days is refused on the page', async () => {
    const page = await open('settings')
    await page.locator('[data-test=cleanup-days]').fill('0')
    let asked = false
    page.on('request', (r) => (asked ||= r.url().includes('/storage/cleanup')))
    await page.locator('[data-test=cleanup-preview]').click()
    await page.locator('[data-test=toast]').filter({ hasText: '请输入 1~3650 之间的天数' }).waitFor()
    assert.equal(asked, false)
    await page.close()
  })
})

describe('settings', () => {
  test('a runtime setting is clamped, saved and shown as applied', async () => {
    const page = await open('settings')
    const interval = page.locator('[data-field="watch.interval"]')
    await interval.waitFor()
    await interval.fill('5')
    await page.locator('[data-field="record.max_concurrent"]').fill('150')
    await page.locator('[data-test=config-save]').click()
    await page.locator('[data-test=toast]').filter({ hasText: '配置已保存：2 项已立即生效，0 项需重启应用后生效' }).waitFor()
    const cfg = await (await fetch(backend.base + '/api/v1/config')).json()
    assert.equal(cfg.data.config.watch.interval, 10)
    assert.equal(cfg.data.config.record.max_concurrent, 100)
    await page.waitForFunction(() => document.querySelector('[data-field="watch.interval"]')?.value === '10')
    await page.locator('[data-test=config-save]').click()
    await page.locator('[data-test=toast]').filter({ hasText: '配置已保存（本次无变化）' }).waitFor()
    await page.close()
  })
})
