// HTTP-FLV in the page through mpegts.js, loaded on first use (its own chunk).
import type { Attached } from './hls'

export async function attachFlv(video: HTMLVideoElement, src: string, onFatal: (msg: string) => void): Promise<Attached> {
  const mod: any = await import('mpegts.js')
  const mpegts = mod.default ?? mod
  if (!mpegts.getFeatureList().mseLivePlayback) {
    onFatal('当前环境不支持播放 FLV 直播流')
    return { destroy() {} }
  }
  const player = mpegts.createPlayer({ type: 'flv', isLive: true, url: src }, { enableWorker: false, lazyLoad: false })
  player.on(mpegts.Events.ERROR, (_t: string, detail: string) => onFatal(detail || '直播流播放失败'))
  player.attachMediaElement(video)
  player.load()
  const p = player.play()
  if (p && typeof p.catch === 'function') p.catch(() => {})
  return {
    destroy() {
      try {
        player.pause()
        player.unload()
        player.detachMediaElement()
      } finally {
        player.destroy()
      }
    },
  }
}
