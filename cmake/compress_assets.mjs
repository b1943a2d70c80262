// Writes a gzip and a Brotli copy of every compressible file of the built interface, so the
// program can serve them without compressing at request time. Usage: node compress_assets.mjs <dir> <out>
// A copy is kept only when it saves at least 5 % (small files often grow).
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'

const [dir, out] = process.argv.slice(2)
const compressible = /\.(html|js|mjs|css|svg|json|txt|map|ico)$/

function* walk(d) {
  for (const e of fs.readdirSync(d, { withFileTypes: true })) {
    const p = path.join(d, e.name)
    if (e.isDirectory()) yield* walk(p)
    else if (e.isFile()) yield p
  }
}

fs.rmSync(out, { recursive: true, force: true })
for (const file of walk(dir)) {
  const rel = path.relative(dir, file)
  if (!compressible.test(rel)) continue
  const body = fs.readFileSync(file)
  const variants = {
    gz: zlib.gzipSync(body, { level: 9 }),
    br: zlib.brotliCompressSync(body, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: body.length,
      },
    }),
  }
  const check = { gz: zlib.gunzipSync, br: zlib.brotliDecompressSync }
  for (const [ext, data] of Object.entries(variants)) {
    if (data.length > body.length * 0.95) continue
    if (!check[ext](data).equals(body)) throw new Error(`${rel}.${ext} does not decompress to the original`)
    const target = path.join(out, `${rel}.${ext}`)
    fs.mkdirSync(path.dirname(target), { recursive: true })
    fs.writeFileSync(target, data)
  }
}
