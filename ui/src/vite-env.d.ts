/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Provider API base URL (https, path /v1, no trailing slash); must match the native default. */
  readonly INSTALLER_API_ENDPOINT?: string;
  /** Provider website, target of the key screen's "get a key" link. */
  readonly INSTALLER_PROVIDER_HOMEPAGE?: string;
  /** The provider's name, shown wherever the page names the provider. */
  readonly INSTALLER_PROVIDER_NAME?: string;
  /** The project version of CMakeLists.txt. */
  readonly INSTALLER_VERSION: string;
  /** "1" in the automation build (end-to-end tests and benchmarks), else "0" or absent. */
  readonly INSTALLER_AUTOMATION?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
