// Screenshots of every screen at 1200×800 and at a narrow width, to look the interface over.
// Usage: SKYVANE_EXE=build/skyvane node scripts/screens.mjs [out-dir]   (files are not committed)
import fs from 'node:fs'
import path from 'node:path'
import { Backend, freePort, launchBrowser } from '../web/e2e/harness.mjs'

const out = path.resolve(process.argv[2] || 'screenshots')
fs.mkdirSync(out, { recursive: true })
const tabs = ['parse', 'vod', 'live', 'watch', 'danmaku', 'product', 'settings', 'logs']
const sizes = { wide: { width: 1200, height: 800 }, narrow: { width: 390, height: 800 } }

const backend = new Backend({ port: await freePort() })
await backend.start()
// A few call log rows so the log screen shows its list.
for (const p of ['/api/v1/convert/get?id=a', '/api/v1/record/download?path=x&token=t']) await fetch(backend.base + p)
const browser = await launchBrowser()
try {
  for (const [name, viewport] of Object.entries(sizes)) {
    const page = await browser.newPage({ viewport })
    await page.goto(backend.base + '/ui/')
    await page.locator('[data-test=title]').filter({ hasText: '监听管理' }).waitFor()
    for (const tab of tabs) {
      await page.evaluate((t) => {
        history.pushState({ tab: t }, '')
        dispatchEvent(new PopStateEvent('popstate', { state: { tab: t } }))
      }, tab)
      await page.waitForTimeout(800)
      const file = path.join(out, `${tab}-${name}.png`)
      await page.screenshot({ path: file, fullPage: true })
      console.log(file)
    }
    await page.close()
  }
} finally {
  await browser.close()
  await backend.stop()
  backend.cleanup()
}
