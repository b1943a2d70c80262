// The VOD catalogue card's fields, with the environment variable that locks each one.

export interface VodField {
  key: string
  label: string
  env: string
  secret?: boolean
  number?: boolean
  hint?: string
}

export const VOD_FIELDS: ReadonlyArray<VodField> = [
  { key: 'vod.base_url', label: '资源站接口地址', env: 'VOD_BASE_URL', hint: '如 https://example.com/api.php/provide/vod' },
  { key: 'vod.api_id', label: '接口 ID', env: 'VOD_API_ID' },
  { key: 'vod.apikey', label: '接口密钥', env: 'VOD_APIKEY', secret: true },
  { key: 'vod.concurrency', label: '每个下载同时拉取的分片数（1~32）', env: 'VOD_CONCURRENCY', number: true },
]

// Search works once the address and the key are there; a masked key counts: it stands for a
// stored one.
export function vodConfigured(vod: { base_url?: unknown; apikey?: unknown } | null | undefined): boolean {
  return String(vod?.base_url ?? '').trim() !== '' && String(vod?.apikey ?? '').trim() !== ''
}
