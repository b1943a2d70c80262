// File names the page gives to downloads: titles come from user posts and may hold anything.

const UNSAFE = /[\\/:*?"<>|\r\n\t]/g
const MAX_TITLE = 60

// A title cleaned for use as a file name; `fallback` when nothing is left.
export function cleanTitle(title: string | undefined | null, fallback: string): string {
  const s = (title ?? '').replace(UNSAFE, '_').replace(/\s+/g, ' ').trim()
  const chars = Array.from(s).slice(0, MAX_TITLE).join('')
  return chars || fallback
}

const MEDIA_EXT = /\.(jpg|jpeg|png|webp|gif|mp4|mov|flv|m4a|mp3)$/i

// The extension an image address names (before any query or fragment), else ".jpg".
export function imageExt(url: string): string {
  const path = url.split(/[?#]/, 1)[0]
  const m = MEDIA_EXT.exec(path)
  return m ? '.' + m[1].toLowerCase() : '.jpg'
}

export function videoFileName(title: string, source: string, label?: string): string {
  const base = cleanTitle(title, source || 'video')
  return label ? `${base}_${label}.mp4` : `${base}.mp4`
}

export function imageFileName(title: string, source: string, index: number, url: string): string {
  return `${cleanTitle(title, source || 'image')}_${index + 1}${imageExt(url)}`
}
