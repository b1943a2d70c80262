// Small helpers the media, settings and log screens share.
import { client } from '../api/client'
import type { ClientConfig } from '../api/config'
import { describeError } from '../api/errors'
import { toast } from '../stores/toast'

export const cfg = (): Promise<ClientConfig> => client.config()

// A failure as a toast, in words the user can act on. The local service not answering is
// left to the frame's banner, so it is not said twice.
export function showError(err: unknown) {
  const v = describeError(err)
  if (v.serviceDown) return
  toast('error', v.text, 6000, { detail: [v.detail, v.requestId && `请求编号：${v.requestId}`].filter(Boolean).join('\n') })
}

export async function copyText(text: string, what = '内容') {
  try {
    await navigator.clipboard.writeText(text)
    toast('success', `${what}已复制`)
  } catch {
    // Without clipboard permission fall back to a selected text area.
    const ta = document.createElement('textarea')
    ta.value = text
    document.body.appendChild(ta)
    ta.select()
    const ok = document.execCommand('copy')
    ta.remove()
    toast(ok ? 'success' : 'error', ok ? `${what}已复制` : '复制失败，请手动选择复制')
  }
}

export async function pasteText(): Promise<string | null> {
  try {
    return await navigator.clipboard.readText()
  } catch {
    toast('error', '无法读取剪贴板，请手动粘贴')
    return null
  }
}
