// Window controls, loaded on first use.
export async function closeWindow(): Promise<void> {
  const bridge = (window as any).__INSTALLER__;
  if (bridge) await bridge.invoke('plugin:window|close', { label: 'main' });
}
