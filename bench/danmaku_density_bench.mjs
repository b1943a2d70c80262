// Time to bucket and draw the danmaku density of one recording (the room detail's chart):
// N chat messages (100 000 by default) spread over a four-hour recording with a few bursts.
//
//   node bench/danmaku_density_bench.mjs [events] [hours]
//
// Needs web/node_modules (scripts/setup.sh). Part 1 runs the chart's pure functions in Node:
// bucketing, peak finding and the path text; for comparison it also times reading the same
// messages from archive lines (JSON.parse per kept line), which happens once per load.
// Part 2 repeats bucketing and drawing in Debian's Chromium (headless): the path is set on an
// SVG element, laid out and painted (until the next animation frame), which is what a user
// waits for. Nothing here asserts a time: it prints figures to compare with the 200 ms aim.
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const web = path.join(here, '..', 'web')
const require = createRequire(path.join(web, 'package.json'))
const esbuild = require('esbuild')

const EVENTS = Number(process.argv[2]) || 100_000
const HOURS = Number(process.argv[3]) || 4
const DURATION = HOURS * 3600
const RUNS = 15

// The chart's module, compiled once: as ESM for Node and as a global for the page.
const entry = path.join(web, 'src/screens/product/density.ts')
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'density-bench-'))
const esm = path.join(tmp, 'density.mjs')
await esbuild.build({ entryPoints: [entry], bundle: true, format: 'esm', outfile: esm, logLevel: 'warning' })
const iife = (await esbuild.build({ entryPoints: [entry], bundle: true, format: 'iife', globalName: 'density', write: false })).outputFiles[0].text
const d = await import(pathToFileURL(esm).href)

// Deterministic data: a steady trickle plus bursts of one repeated text every 20 minutes.
function makeEvents(n) {
  let seed = 42
  const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff)
  const pool = ['哈哈哈', '666', '前方高能', '主播好', '来了', '好家伙', '？？？', '名场面']
  const offsets = new Float64Array(n)
  const texts = new Array(n)
  for (let i = 0; i < n; i++) {
    const burst = rnd() < 0.3
    offsets[i] = burst ? (Math.floor(rnd() * (DURATION / 1200)) * 1200 + 600 + rnd() * 30) % DURATION : rnd() * DURATION
    texts[i] = burst ? '前方高能' : pool[Math.floor(rnd() * pool.length)]
  }
  return { offsets, texts }
}
const { offsets, texts } = makeEvents(EVENTS)

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return { median: s[Math.floor(s.length / 2)], max: s[s.length - 1] }
}
const ms = (x) => x.toFixed(2).padStart(8) + ' ms'

function nodePart() {
  const times = []
  let peaks = 0
  for (let r = 0; r < RUNS + 3; r++) {
    const t0 = performance.now()
    const b = d.bucketize(offsets, DURATION)
    const p = d.findPeaks(b.counts)
    const path = d.densityPath(b.counts)
    const t = performance.now() - t0
    if (r >= 3) times.push(t) // the first runs warm the JIT
    peaks = p.length
    if (!path) throw new Error('empty path')
  }
  const hover = performance.now()
  d.topTexts(d.bucketize(offsets, DURATION).bucketOf, texts, 60, 3)
  const hoverMs = performance.now() - hover

  const start = Date.parse('2026-01-01T12:00:00Z')
  const lines = Array.from(offsets, (o, i) =>
    JSON.stringify({ type: 'chat', user: '观众' + i, user_id: String(i), room: { id: '1', name: '主播' }, ts: Math.floor(start / 1000 + o), content: texts[i] }),
  )
  const p0 = performance.now()
  const out = { offsets: [], texts: [] }
  d.collectLines(lines, start, out)
  d.toRecordingEvents(out)
  const parseMs = performance.now() - p0

  const s = stats(times)
  console.log(`Node ${process.version}: ${EVENTS} events over ${HOURS} h (${Math.ceil(DURATION / 10)} buckets, ${peaks} peaks)`)
  console.log(`  bucket + peaks + path   median ${ms(s.median)}   max ${ms(s.max)}   (${RUNS} runs)`)
  console.log(`  top texts of a bucket          ${ms(hoverMs)}`)
  console.log(`  reading ${EVENTS} archive lines  ${ms(parseMs)}   (once per load, not per draw)`)
}

async function browserPart() {
  const exe = process.env.CHROMIUM || '/usr/bin/chromium'
  if (!fs.existsSync(exe)) return console.log(`Chromium not found at ${exe}: browser part skipped`)
  const { chromium } = require('playwright-core')
  const browser = await chromium.launch({ executablePath: exe, headless: true, args: ['--no-sandbox', '--disable-gpu'] })
  try {
    const page = await browser.newPage({ viewport: { width: 960, height: 600 } })
    await page.setContent('<svg id="c" viewBox="0 0 1 100" preserveAspectRatio="none" style="width:900px;height:64px"><path id="p"/></svg>')
    await page.addScriptTag({ content: iife })
    const times = await page.evaluate(
      async ({ offs, duration, runs }) => {
        const offsets = Float64Array.from(offs)
        const svg = document.getElementById('c')
        const el = document.getElementById('p')
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
        const out = []
        for (let r = 0; r < runs + 3; r++) {
          el.setAttribute('d', '')
          await frame()
          const t0 = performance.now()
          const b = density.bucketize(offsets, duration)
          density.findPeaks(b.counts)
          svg.setAttribute('viewBox', `0 0 ${b.counts.length} 100`)
          el.setAttribute('d', density.densityPath(b.counts))
          el.getBBox() // layout of the new outline
          await frame() // and its paint
          if (r >= 3) out.push(performance.now() - t0)
        }
        return out
      },
      { offs: Array.from(offsets), duration: DURATION, runs: RUNS },
    )
    const s = stats(times)
    console.log(`Chromium ${browser.version()}: bucket + peaks + path + layout + next frame`)
    console.log(`  median ${ms(s.median)}   max ${ms(s.max)}   (${RUNS} runs; a frame is ~16.7 ms of it)`)
  } finally {
    await browser.close()
  }
}

try {
  nodePart()
  await browserPart()
} finally {
  fs.rmSync(tmp, { recursive: true, force: true })
}
