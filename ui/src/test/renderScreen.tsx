// Renders one screen with real wizard state, so updateConfig round-trips as in the app.
import { render } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { useState } from 'preact/hooks';
import { vi } from 'vitest';
import { INITIAL_CONFIG, mergeConfig, type ScreenProps, type WizardConfig } from '../wizard';

export function renderScreen(Screen: ComponentType<ScreenProps>, initial: Partial<WizardConfig> = {}) {
  const state = { config: mergeConfig(INITIAL_CONFIG, initial) };
  const updates: Partial<WizardConfig>[] = [];
  const nextStep = vi.fn();
  const prevStep = vi.fn();
  let setConfig: (config: WizardConfig) => void = () => undefined;

  const updateConfig = (partial: Partial<WizardConfig>) => {
    updates.push(partial);
    state.config = mergeConfig(state.config, partial);
    setConfig(state.config);
  };

  function Harness() {
    const [config, set] = useState(state.config);
    setConfig = set;
    return <Screen config={config} updateConfig={updateConfig} nextStep={nextStep} prevStep={prevStep} />;
  }

  const view = render(<Harness />);
  return { ...view, state, updates, nextStep, prevStep, setConfig: (c: WizardConfig) => setConfig(c) };
}
