import { Fragment } from 'preact';
import { STEP_LABELS } from '../wizard';

export type StepState = 'done' | 'current' | 'upcoming';

export function stepState(index: number, current: number): StepState {
  if (index < current) return 'done';
  return index === current ? 'current' : 'upcoming';
}

export function StepIndicator({ current }: { current: number }) {
  return (
    <nav class="steps" data-testid="step-indicator" aria-label="安装步骤">
      {STEP_LABELS.map((label, index) => {
        const state = stepState(index, current);
        return (
          <Fragment key={label}>
            {index > 0 && (
              <div class="step-connector" data-testid={`step-connector-${index - 1}`}>
                <div
                  class="step-connector-fill"
                  style={{ width: stepState(index - 1, current) === 'done' ? '100%' : '0%' }}
                />
              </div>
            )}
            <div class={`step step-${state}`} data-testid={`step-${index}`} data-state={state}>
              <div class="step-circle" aria-current={state === 'current' ? 'step' : undefined}>
                {state === 'done' ? (
                  <svg
                    width="20"
                    height="20"
                    viewBox="0 0 24 24"
                    fill="none"
                    stroke="currentColor"
                    stroke-width="2.5"
                    stroke-linecap="round"
                    stroke-linejoin="round"
                    aria-hidden="true"
                  >
                    <polyline points="5 13 9 17 19 7" />
                  </svg>
                ) : (
                  index + 1
                )}
              </div>
              <div class="step-label">{label}</div>
            </div>
          </Fragment>
        );
      })}
    </nav>
  );
}
