// How the end of an investigation is put in words: the next step after a failure, a failure text
// in the person's language, and why the service ended early.
import type { Translate } from '../i18n';

// What to do next after a failure with this code.
export function nextStepHint(code: string | undefined, t: Translate): string {
  if (!code) return t('error.next.crash');
  if (code === 'DROVALE_TIMEOUT') return t('error.next.timeout');
  if (code === 'DROVALE_UNREACHABLE') return t('error.next.unreachable');
  if (code === 'DROVALE_PROTOCOL_ERROR') return t('error.next.protocol');
  return t('error.next.generic');
}

// A failure text of the service as the person's language has it: the program's simulated faults
// are known texts; any other message is the service's own and shown as it came.
export function failureMessage(message: string | undefined, code: string | undefined, t: Translate): string | undefined {
  if (message === 'Simulated authentication failure') return t('error.simulatedAuth');
  if (code && message === `Simulated ${code}`) return t('error.simulated', { code });
  return message;
}

// Why the service ended early, in words: the step limit with its number when the run's last
// frame gave it, and without one when only the stored answer is known.
export function forcedReason(forced: string, maxSteps: unknown, t: Translate): string {
  if (forced === 'max_steps') return maxSteps != null ? t('answer.forcedLimit', { n: String(maxSteps) }) : t('answer.forcedLimitReached');
  return forced;
}
