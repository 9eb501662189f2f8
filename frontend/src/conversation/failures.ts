// How the end of an investigation is put in words: a failure text in the person's language and why
// the service (or this computer) ended early (what each failure means and what to do next: failureTexts.ts).
import type { Translate } from '../i18n';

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

// The note above an answer that was ended early: by the service, or on this computer (the
// person's own model at its step limit), as the answer's engine tells.
export function forcedNote(final: { forced: string; maxSteps?: unknown; engine?: string }, t: Translate): string {
  const reason = forcedReason(final.forced, final.maxSteps, t);
  return t(final.engine?.startsWith('local') ? 'answer.forcedLocal' : 'answer.forced', { reason });
}

// What a stop waits for, by where investigations run: the reply the service owes, or the step
// under way on this computer (a model's reply, or the search's current step).
export function stoppingNote(engine: string | undefined, t: Translate): string {
  return t(engine === 'local' ? 'run.stoppingLocal' : 'run.stoppingAfterReply');
}

// The simulated step-limit answer is stored as the program writes it (Russian text, English
// reasoning); the page shows it in the interface's language.
const SIMULATED_ANSWER = 'Симулированный ответ: модель «завершила» расследование по лимиту шагов.\n\nВ реальном сценарии здесь будет частичный ответ модели.';
const SIMULATED_REASONING = 'Simulated for UI preview';

export function shownAnswer(answer: string, t: Translate): string {
  return answer === SIMULATED_ANSWER ? t('answer.simulated') : answer;
}

export function shownReasoning(reasoning: string, t: Translate): string {
  return reasoning === SIMULATED_REASONING ? t('answer.simulatedReasoning') : reasoning;
}
