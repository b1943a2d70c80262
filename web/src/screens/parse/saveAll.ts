// Saving a picture post: one download started every 400 ms, so the browser does not drop
// a burst of downloads; a failed start is reported and the rest go on.

export const SAVE_GAP_MS = 400

export interface SaveAllHooks {
  start(index: number): void | Promise<void>
  progress(done: number, total: number): void
  failed(index: number): void
  sleep?: (ms: number) => Promise<void>
}

export async function saveOneByOne(total: number, hooks: SaveAllHooks): Promise<void> {
  const sleep = hooks.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)))
  for (let i = 0; i < total; i++) {
    if (i > 0) await sleep(SAVE_GAP_MS)
    try {
      await hooks.start(i)
    } catch {
      hooks.failed(i)
    }
    hooks.progress(i + 1, total)
  }
}

// Starts a download of `href` under `name` through a temporary link.
export function startDownload(href: string, name?: string) {
  const a = document.createElement('a')
  a.href = href
  if (name) a.download = name
  a.rel = 'noopener'
  document.body.appendChild(a)
  a.click()
  a.remove()
}
