import type { ComponentChildren } from 'preact';

/** Icon and heading at the top of the agreement, component, endpoint and progress screens. */
export function ScreenHeader({ icon, title }: { icon: ComponentChildren; title: string }) {
  return (
    <div class="screen-header">
      {icon}
      <h2 class="screen-title" data-testid="screen-title">
        {title}
      </h2>
    </div>
  );
}
