import type { ComponentChildren } from 'preact';

/** Icon and heading at the top of the agreement, component, endpoint and progress screens. */
export function ScreenHeader({ icon, title }: { icon: ComponentChildren; title: string }) {
  return (
    <div class="screen-header">
      {icon}
      {/* The screen's one top-level heading; focus lands on it when the screen shows. */}
      <h1 class="screen-title" data-testid="screen-title" tabindex={-1}>
        {title}
      </h1>
    </div>
  );
}
