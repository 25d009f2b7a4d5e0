/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Provider API base URL (https, path /v1, no trailing slash); must match the native default. */
  readonly INSTALLER_API_ENDPOINT?: string;
  /** Provider website, target of the key screen's "get a key" link. */
  readonly INSTALLER_PROVIDER_HOMEPAGE?: string;
  /** The project's version (CMake's PROJECT_VERSION), shown on the key screen. */
  readonly INSTALLER_VERSION?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
