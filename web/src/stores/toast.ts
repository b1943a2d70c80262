// Short messages in a corner stack that leave by themselves or by their close button. A
// message belongs to the screen it was raised on and goes when the user moves to another
// screen, unless it is marked `global` (e.g. "录制已开始" said while moving to the rooms).
import { reactive } from 'vue'

export type ToastKind = 'success' | 'error' | 'info'
export interface Toast {
  id: number
  kind: ToastKind
  text: string
  detail: string
  screen: string
}
export interface ToastOptions {
  detail?: string
  global?: boolean
}

export const toasts = reactive<Toast[]>([])
let next = 1
let screen = ''

export function dismissToast(id: number) {
  const i = toasts.findIndex((t) => t.id === id)
  if (i >= 0) toasts.splice(i, 1)
}

export function toast(kind: ToastKind, text: string, ms = 3200, opts: ToastOptions = {}) {
  // Several calls failing the same way at once (e.g. two lists meeting 401) show one message.
  if (toasts.some((t) => t.kind === kind && t.text === text)) return
  const id = next++
  toasts.push({ id, kind, text, detail: opts.detail ?? '', screen: opts.global ? '' : screen })
  // Errors stay a little longer: they are read, not glanced at.
  setTimeout(() => dismissToast(id), kind === 'error' ? Math.max(ms, 6000) : ms)
}

// The user moved to `to`: messages raised on other screens go.
export function enterScreen(to: string) {
  if (to === screen) return
  screen = to
  for (let i = toasts.length - 1; i >= 0; i--) {
    if (toasts[i].screen && toasts[i].screen !== to) toasts.splice(i, 1)
  }
}
