// An in-page confirmation: a question with OK/cancel, answered through a promise.
import { ref } from 'vue'

export const pendingConfirm = ref<{ text: string; resolve: (ok: boolean) => void } | null>(null)

export function confirmAsk(text: string): Promise<boolean> {
  pendingConfirm.value?.resolve(false)
  return new Promise((resolve) => {
    pendingConfirm.value = { text, resolve }
  })
}

export function answerConfirm(ok: boolean) {
  const p = pendingConfirm.value
  pendingConfirm.value = null
  p?.resolve(ok)
}
