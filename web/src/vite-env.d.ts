/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_API_URL?: string
  readonly VITE_SAMPLE_BASE_URL?: string
  readonly VITE_SOUNDFONT_BASE_URL?: string
  readonly VITE_WEBSITE_BASE_URL?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
