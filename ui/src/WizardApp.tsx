import type { ComponentType } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { StepIndicator } from './components/StepIndicator';
import { TitleBar } from './components/TitleBar';
import { focusScreenStart } from './focus';
import { AgreementScreen } from './screens/AgreementScreen';
import { CompletionScreen } from './screens/CompletionScreen';
import { ComponentSelectionScreen } from './screens/ComponentSelectionScreen';
import { EndpointConfigScreen } from './screens/EndpointConfigScreen';
import { InstallProgressScreen } from './screens/InstallProgressScreen';
import { KeyVerificationScreen } from './screens/KeyVerificationScreen';
import {
  INITIAL_CONFIG,
  mergeConfig,
  nextStepIndex,
  prevStepIndex,
  type ScreenProps,
  type WizardConfig,
} from './wizard';

const SCREENS: ComponentType<ScreenProps>[] = [
  KeyVerificationScreen,
  AgreementScreen,
  ComponentSelectionScreen,
  EndpointConfigScreen,
  InstallProgressScreen,
  CompletionScreen,
];

export function useWizardState(initialStep = 0) {
  const [config, setConfig] = useState<WizardConfig>(INITIAL_CONFIG);
  const [step, setStep] = useState(initialStep);
  // Functional updates: answers that land after their screen is gone still merge into the latest state.
  const updateConfig = useCallback(
    (partial: Partial<WizardConfig>) => setConfig((current) => mergeConfig(current, partial)),
    [],
  );
  const nextStep = useCallback(() => setStep(nextStepIndex), []);
  const prevStep = useCallback(() => setStep(prevStepIndex), []);
  return { config, step, updateConfig, nextStep, prevStep };
}

export function WizardApp() {
  const { config, step, updateConfig, nextStep, prevStep } = useWizardState();
  const Screen = SCREENS[step];
  // The keyboard starts each screen at its top (the key field on the first), never on the body.
  const content = useRef<HTMLElement>(null);
  useEffect(() => focusScreenStart(content.current), [step]);
  return (
    <div class="wizard" data-testid="wizard" data-step={step}>
      <div class="bg-disc bg-disc-top" aria-hidden="true" />
      <div class="bg-disc bg-disc-bottom" aria-hidden="true" />
      <TitleBar />
      <StepIndicator current={step} />
      <main class="content" ref={content}>
        {/* The wrapper outlives the screens so its fade-in plays once, when the wizard first shows. */}
        <div class="content-page page-enter">
          {/* A new key per step: each screen starts afresh from config when its step is shown. */}
          <Screen key={step} config={config} updateConfig={updateConfig} nextStep={nextStep} prevStep={prevStep} />
        </div>
      </main>
    </div>
  );
}
