// Short messages at the top of the page that leave by themselves.
import { reactive } from 'vue'

export type ToastKind = 'success' | 'error' | 'info'
export interface Toast {
  id: number
  kind: ToastKind
  text: string
}

export const toasts = reactive<Toast[]>([])
let next = 1

export function toast(kind: ToastKind, text: string, ms = 3200) {
  // Several calls failing the same way at once (e.g. two lists meeting 401) show one message.
  if (toasts.some((t) => t.kind === kind && t.text === text)) return
  const id = next++
  toasts.push({ id, kind, text })
  setTimeout(() => {
    const i = toasts.findIndex((t) => t.id === id)
    if (i >= 0) toasts.splice(i, 1)
  }, ms)
}
