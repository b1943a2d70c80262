// HLS in the page. hls.js is loaded on first use so it stays out of the main bundle; a
// browser that plays HLS natively uses its own player.

export interface Attached {
  destroy(): void
}

export async function attachHls(video: HTMLVideoElement, src: string, onFatal: () => void): Promise<Attached> {
  const { default: Hls } = await import('hls.js')
  if (!Hls.isSupported()) {
    video.src = src
    const onErr = () => onFatal()
    video.addEventListener('error', onErr)
    return { destroy: () => video.removeEventListener('error', onErr) }
  }
  const hls = new Hls({
    maxBufferLength: 30,
    manifestLoadingMaxRetry: 2,
    fragLoadingMaxRetry: 4,
  })
  hls.on(Hls.Events.ERROR, (_e, data) => {
    if (data.fatal) onFatal()
  })
  hls.loadSource(src)
  hls.attachMedia(video)
  return { destroy: () => hls.destroy() }
}
