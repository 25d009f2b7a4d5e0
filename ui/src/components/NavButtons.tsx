import { ArrowLeft, ArrowRight } from 'lucide-preact';

interface NavRowProps {
  onBack: () => void;
  onNext: () => void;
  nextLabel: string;
  nextDisabled: boolean;
}

/** The bottom row shared by the agreement, component and endpoint screens. */
export function NavRow({ onBack, onNext, nextLabel, nextDisabled }: NavRowProps) {
  return (
    <div class="nav-row">
      <button type="button" class="nav-back" data-testid="nav-back" onClick={onBack}>
        <ArrowLeft size={18} />
        上一步
      </button>
      <button type="button" class="nav-next" data-testid="nav-next" disabled={nextDisabled} onClick={onNext}>
        {nextLabel}
        <ArrowRight size={18} />
      </button>
    </div>
  );
}
