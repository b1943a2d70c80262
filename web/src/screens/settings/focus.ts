import { routeParams } from '../../nav'

// `#/settings?field=<key>` (from a link elsewhere) brings that field into view once the card
// that owns it has drawn it.
export function focusAskedField(owned: readonly string[]) {
  const key = routeParams.value.field
  if (!key || !owned.includes(key)) return
  const el = document.querySelector<HTMLElement>(`[data-field="${CSS.escape(key)}"]`)
  el?.scrollIntoView({ block: 'center' })
  el?.focus()
}
