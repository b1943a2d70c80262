// The live danmaku room against a socket answered in the browser (routeWebSocket), so that
// closes, errors and bursts happen exactly when the test says; the page's clock is driven by
// hand so the reconnect back-off takes no real time.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { Backend, freePort, launchBrowser } from './harness.mjs'

let browser, backend
before(async () => {
  browser = await launchBrowser()
  backend = new Backend({ port: await freePort() })
  await backend.start()
})
after(async () => {
  await browser?.close()
  await backend?.stop()
  backend?.cleanup()
})

const ev = (e) => JSON.stringify({ room: {}, ts: 1767268800, ...e }) + '\n'

async function openRoom(onSocket) {
  const page = await browser.newPage()
  await page.clock.install()
  const sockets = []
  await page.routeWebSocket(/\/api\/v1\/live\/danmaku/, (ws) => {
    sockets.push(ws)
    onSocket(ws, sockets.length)
  })
  await page.goto(backend.base + '/ui/')
  await page.locator('[data-test=title]', { hasText: '监听管理' }).waitFor()
  await page.evaluate(() => {
    location.hash = '#/danmaku'
  })
  await page.locator('[data-test=dm-room]').fill('123456')
  await page.locator('[data-test=dm-enter]').click()
  return { page, sockets, state: page.locator('[data-test=dm-state]') }
}

describe('live danmaku room', () => {
  test('closes back off 1, 2, 4, 8 and 15 seconds; an open resets the count', async () => {
    const { page, sockets, state } = await openRoom((ws) => ws.close())
    for (const [n, secs] of [[1, 1], [2, 2], [3, 4], [4, 8], [5, 15]]) {
      await state.filter({ hasText: `连接已断开，${secs}s 后自动重连` }).waitFor()
      assert.equal(sockets.length, n)
      if (secs > 1) {
        await page.clock.runFor(1000)
        await state.filter({ hasText: `连接已断开，${secs - 1}s 后自动重连` }).waitFor()
        await page.clock.runFor(secs * 1000 - 1000)
      } else {
        await page.clock.runFor(1000)
      }
    }
    await state.filter({ hasText: '连接已断开，15s 后自动重连' }).waitFor()
    assert.equal(sockets.length, 6)
    await page.close()
  })

  test('an offline room waits for the start, and an error event ends reconnecting', async () => {
    const { page, sockets, state } = await openRoom((ws, n) => {
      if (n === 1) {
        ws.send(ev({ type: 'status', content: 'offline', room: { name: '测试主播', title: '夜聊' } }))
        setTimeout(() => ws.close(), 50)
      } else {
        ws.send(ev({ type: 'error', message: '弹幕桥不可用' }))
        setTimeout(() => ws.close(), 50)
      }
    })
    await page.locator('[data-test=dm-status]', { hasText: '未开播' }).waitFor()
    await state.filter({ hasText: '等待开播（1s 后自动重连）' }).waitFor()
    await page.clock.runFor(1000)
    await state.filter({ hasText: '弹幕桥不可用' }).waitFor()
    await page.clock.runFor(60_000)
    assert.equal(sockets.length, 2)
    await page.locator('[data-test=dm-reconnect]').click()
    await page.waitForFunction(() => true)
    assert.equal(sockets.length, 3)
    await page.close()
  })

  test('likes merge, members are rate-limited, pause holds events and the room status shows', async () => {
    let socket
    const { page } = await openRoom((ws) => {
      socket = ws
      ws.send(ev({ type: 'status', content: 'online', count: 1, room: { name: '测试主播', title: '夜聊' } }))
    })
    const state = page.locator('[data-test=dm-state]')
    await state.filter({ hasText: '已连接（直播中）' }).waitFor()
    for (let i = 0; i < 20; i++) socket.send(ev({ type: 'like', user: '点赞狂魔', user_id: '7', count: 1 }))
    for (let i = 0; i < 5; i++) socket.send(ev({ type: 'member', user: 'm' + i, user_id: 'm' + i }))
    socket.send(ev({ type: 'chat', user: '路人甲', user_id: '1', content: '你好' }))
    socket.send(ev({ type: 'other', user: 'x' }))
    const rows = page.locator('[data-test=dm-list] [data-test=dm-row]')
    await rows.filter({ hasText: '你好' }).waitFor()
    assert.deepEqual(await rows.allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim().slice(9))), [
      '点赞 点赞狂魔 点赞 ×20',
      '进场 m0 进入直播间',
      '弹幕 路人甲 你好',
    ])
    await page.locator('[data-test=dm-counter]', { hasText: '显示 3 / 缓存 3' }).waitFor()

    await page.locator('[data-test=dm-pause]').click()
    socket.send(ev({ type: 'chat', user: '路人乙', content: '暂停中' }))
    socket.send(ev({ type: 'status', content: 'not_found' }))
    await page.locator('[data-test=dm-unreachable]', { hasText: '该房间无法接收弹幕' }).waitFor()
    assert.equal(await rows.count(), 3)

    await rows.filter({ hasText: '你好' }).click()
    await page.locator('[data-test=sender]').getByText('路人甲').first().waitFor()
    await page.close()
  })
})
