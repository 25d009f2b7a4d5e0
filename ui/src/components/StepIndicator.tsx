import { STEP_LABELS } from '../wizard';

export type StepState = 'done' | 'current' | 'upcoming';

export function stepState(index: number, current: number): StepState {
  if (index < current) return 'done';
  return index === current ? 'current' : 'upcoming';
}

/** Read out after the label of a done step; the current one is marked by aria-current. */
export const STEP_DONE_TEXT = '已完成';

export function StepIndicator({ current }: { current: number }) {
  return (
    <nav class="steps-nav" data-testid="step-indicator" aria-label="安装步骤">
      <ol class="steps">
        {STEP_LABELS.map((label, index) => {
          const state = stepState(index, current);
          return (
            <li key={label} class="steps-item" aria-current={state === 'current' ? 'step' : undefined}>
              {index > 0 && (
                <div class="step-connector" data-testid={`step-connector-${index - 1}`} aria-hidden="true">
                  <div
                    class="step-connector-fill"
                    style={{ width: stepState(index - 1, current) === 'done' ? '100%' : '0%' }}
                  />
                </div>
              )}
              <div class={`step step-${state}`} data-testid={`step-${index}`} data-state={state}>
                {/* The number repeats the list's own position, the tick the hidden text. */}
                <div class="step-circle" aria-hidden="true">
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
                    >
                      <polyline points="5 13 9 17 19 7" />
                    </svg>
                  ) : (
                    index + 1
                  )}
                </div>
                <div class="step-label">
                  {label}
                  {state === 'done' && <span class="sr-only">{STEP_DONE_TEXT}</span>}
                </div>
              </div>
            </li>
          );
        })}
      </ol>
    </nav>
  );
}
