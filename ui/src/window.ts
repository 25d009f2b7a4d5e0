// Window controls, fetched the first time a window button is used. The bridge is handed in so
// this module stays free of globals and of imports from the main script.
import type { InstallerBridge } from './bridge';

export async function closeWindow(bridge: InstallerBridge): Promise<void> {
  await bridge.invoke('window:close', { label: bridge.label });
}

export async function minimizeWindow(bridge: InstallerBridge): Promise<void> {
  await bridge.invoke('window:minimize', { label: bridge.label });
}
