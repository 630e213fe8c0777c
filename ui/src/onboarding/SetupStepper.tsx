// The onboarding step indicator: numbered squares joined by lines; done steps carry a check, the
// current step is outlined in the primary colour.
//
//   <SetupStepper currentStep={stepIndexFor(step)} />
import { Check } from 'lucide-react';
import { Fragment } from 'react';

export const SETUP_STEPS = ['Wallet', 'Agent', 'Funding', 'Ready'];

export function SetupStepper({ currentStep, steps = SETUP_STEPS }: { currentStep: number; steps?: string[] }) {
  return (
    <ol className="mx-auto flex w-full max-w-[36rem] items-start justify-center" aria-label="Setup progress">
      {steps.map((label, i) => {
        const done = i < currentStep;
        const current = i === currentStep;
        const square = done
          ? 'bg-success text-background'
          : current
            ? 'bg-primary text-primary-foreground outline-2 outline-offset-2 outline-primary/30'
            : 'bg-surface-container text-muted-foreground';
        return (
          <Fragment key={label}>
            {i > 0 && (
              <li
                aria-hidden
                className={`mx-1 mt-4 h-px w-8 ${i - 1 < currentStep ? 'bg-success' : 'bg-outline-variant'}`}
              />
            )}
            <li
              className="flex flex-col items-center gap-2"
              data-state={done ? 'done' : current ? 'current' : 'upcoming'}
              aria-current={current ? 'step' : undefined}
            >
              <div
                className={`flex h-8 w-8 items-center justify-center text-sm font-medium transition-colors duration-300 ${square}`}
              >
                {done ? <Check className="h-4 w-4" aria-label="done" /> : i + 1}
              </div>
              <span
                className={`text-[10px] font-medium tracking-wider uppercase ${current ? 'text-foreground' : 'text-muted-foreground'}`}
              >
                {label}
              </span>
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}
