// Media addresses for the screens: the URL builders bound to the loaded client configuration.
import { client } from '../../api/client'
import { danmakuSocketUrl, mediaUrls } from '../../api/urls'
import type { ClientConfig } from '../../api/config'

type Builders = typeof mediaUrls
type Args<K extends keyof Builders> = Builders[K] extends (c: ClientConfig, ...a: infer A) => string ? A : never

export async function mediaUrl<K extends keyof Builders>(kind: K, ...args: Args<K>): Promise<string> {
  const cfg = await client.config()
  return (mediaUrls[kind] as unknown as (c: ClientConfig, ...a: Args<K>) => string)(cfg, ...args)
}

export async function socketUrl(opts: { platform?: string; room: string; cookie?: string }): Promise<string> {
  return danmakuSocketUrl(await client.config(), opts)
}
