// One chat: its questions with their steps and answers, the live investigation, how the last
// run ended, and the question box.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { api, ApiError, type Chat, type Message, type Project, type Source, type SourceStatus } from '../api';
import { useI18n, type Translate } from '../i18n';
import { buildTurns, type Step as StepData, type Turn, type Unanswered } from './turns';
import type { Outcome, RunState } from './useRun';
import { useSourcesStatus, type StatusesByAnswer } from '../sources/sourceStatus';
import { Answer } from './Answer';
import { offersLocal } from '../settings/engineForm';
import { MarkdownText } from '../components/MarkdownText';
import { useDraft } from './drafts';
import { chatTitle } from '../titles';
import { failureMessage, stoppingNote } from './failures';
import { authFailure, errorFailure, hintPieces, type FailureText, type SettingsSection } from './failureTexts';

interface Props {
  project: Project;
  chat: Chat;
  messages: Message[] | null;
  run: RunState | null;
  otherRun: boolean;
  onOpenRunning: () => void;
  outcome?: Outcome;
  focusMessage?: number;
  onAsk: (question: string) => Promise<void>;
  onStop: () => void;
  onOpenSource: (source: Source, status?: SourceStatus) => void;
  onRate: () => void;
  onOpenSettings: (section?: SettingsSection) => void;
  // Switches investigations to this computer (offered when the service cannot be reached).
  onUseLocal?: () => Promise<unknown>;
  engine?: string; // where investigations run: "service" or "local"
}

const VISIBLE_STEPS = 40;

export function ChatView(props: Props) {
  const { project, chat, messages, run, outcome } = props;
  const { t } = useI18n();
  const turns = useMemo(() => withLiveOutcome(buildTurns(messages ?? []), outcome), [messages, outcome]);
  const running = run !== null && run.chatId === chat.id;
  const shownTurns = running ? turns.filter((tn) => (tn.messageId ?? 0) <= run.sinceId) : turns;
  const [askError, setAskError] = useState<string | null>(null);
  useEffect(() => setAskError(null), [chat.id]);
  const canAsk = !project.is_demo && !running && !props.otherRun;
  // Throws nothing: a refusal is shown above the question box. Stable, so that the turns of a
  // long chat are not drawn again at every streamed step.
  const onAsk = useRef(props.onAsk);
  onAsk.current = props.onAsk;
  const askNow = useCallback(
    async (question: string) => {
      setAskError(null);
      try {
        await onAsk.current(question);
        return true;
      } catch (e) {
        setAskError(describeAskError(e, t));
        return false;
      }
    },
    [t],
  );
  const useLocal = useRef(props.onUseLocal);
  useLocal.current = props.onUseLocal;
  const askLocally = useCallback(
    async (question: string) => {
      try {
        await useLocal.current?.();
      } catch (e) {
        setAskError(describeAskError(e, t));
        return false;
      }
      return askNow(question);
    },
    [askNow, t],
  );
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  // Whether the view keeps to the end of the conversation: it does until the person scrolls
  // away from the end (or a searched message is shown), and again once they scroll back.
  const following = useRef(true);
  const liveSteps = running ? run.baseSteps.length + run.steps.length : 0;

  const toEnd = useCallback(() => {
    const el = scroller.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, []);

  // Follow the conversation as it grows, unless a searched message is to be shown.
  useEffect(() => {
    if (props.focusMessage) {
      const el = document.getElementById(`m${props.focusMessage}`);
      if (el) {
        following.current = false;
        el.scrollIntoView({ block: 'center' });
        el.classList.add('flash');
        return;
      }
    }
    following.current = true;
    toEnd();
  }, [messages, liveSteps, outcome, props.focusMessage, toEnd]);

  // Answers grow after they are first drawn (the renderer and the highlighting arrive later):
  // the end, sources included, stays in view while the view follows.
  useEffect(() => {
    const el = scroller.current;
    if (!el || !content.current) return;
    const onScroll = () => {
      following.current = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    const grown = new ResizeObserver(toEnd);
    grown.observe(content.current);
    grown.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      grown.disconnect();
    };
  }, [toEnd]);

  const lastFinal = [...turns].reverse().find((tn) => tn.final);
  // A failed question is offered again only until a later question of the chat has an answer.
  const lastAnswered = shownTurns.findLastIndex((tn) => tn.final);
  const citing = turns.filter((tn) => tn.final && tn.final.sources.length > 0 && tn.finalMessageId).map((tn) => tn.finalMessageId).join(',');
  const statuses = useSourcesStatus(chat.id, citing, project.is_demo);

  return (
    <div className="chat">
      {/* Focusable, so the keyboard can scroll a conversation that holds nothing else to focus. */}
      <div className="chat-scroll" ref={scroller} tabIndex={0} role="region" aria-label={t('chat.conversation')}>
      <div className="turns" ref={content} aria-live="polite" aria-busy={running}>
        {messages === null && <p className="muted">{t('common.loading')}</p>}
        {messages !== null && turns.length === 0 && !running && !outcome && !project.is_demo && (
          <div className="empty-chat">
            <h2>{t('chat.emptyTitle', { project: project.name || project.path })}</h2>
            <p>{t('chat.emptyBody')}</p>
          </div>
        )}
        {shownTurns.map((turn, i) => (
          <TurnView
            key={turn.key}
            turn={turn}
            number={i + 1}
            latest={i === shownTurns.length - 1 && !running}
            onOpenSource={props.onOpenSource}
            statuses={statuses}
            rating={turn === lastFinal ? chat.rating : undefined}
            onRate={turn === lastFinal && chat.session_id ? props.onRate : undefined}
            onAskAgain={canAsk && i >= lastAnswered ? askNow : undefined}
            onAskLocally={canAsk && props.onUseLocal ? askLocally : undefined}
            onOpenSettings={props.onOpenSettings}
          />
        ))}
        {running && <LiveTurn run={run} engine={props.engine} onStop={props.onStop} />}
        {!running && outcome?.event.event === 'lost' && <p className="notice warning">{t('run.lost')}</p>}
      </div>
      </div>
      {project.is_demo ? (
        <div className="composer-area">
          <p className="notice demo-note">{t('ask.demoReadonly')}</p>
        </div>
      ) : (
      <Composer
        project={project}
        chat={chat}
        empty={messages !== null && turns.length === 0 && !running}
        disabled={running || props.otherRun}
        otherRun={props.otherRun}
        running={running}
        stopping={running && run.stopping}
        error={askError}
        onAsk={askNow}
        onStop={props.onStop}
        onOpenRunning={props.onOpenRunning}
      />
      )}
    </div>
  );
}

interface TurnProps {
  turn: Turn;
  number: number;
  latest: boolean;
  onOpenSource: (s: Source, status?: SourceStatus) => void;
  statuses: StatusesByAnswer | null;
  rating?: number | null;
  onRate?: () => void;
  onAskAgain?: (question: string) => Promise<boolean>;
  onAskLocally?: (question: string) => Promise<boolean>;
  onOpenSettings: (section?: SettingsSection) => void;
}

const TurnView = memo(function TurnView({ turn, number, latest, onOpenSource, statuses, rating, onRate, onAskAgain, onAskLocally, onOpenSettings }: TurnProps) {
  return (
    <article className="turn" id={turn.messageId ? `m${turn.messageId}` : undefined}>
      {turn.question && <Question text={turn.question} />}
      <Steps steps={turn.steps} />
      {turn.final && (
        <div id={turn.finalMessageId ? `m${turn.finalMessageId}` : undefined}>
          <Answer final={turn.final} number={number} onOpenSource={onOpenSource} statuses={turn.finalMessageId ? statuses?.get(turn.finalMessageId) : undefined} rating={rating} onRate={onRate} />
        </div>
      )}
      {turn.unanswered && (
        <UnansweredView
          outcome={turn.unanswered}
          latest={latest}
          onOpenSettings={onOpenSettings}
          onAskAgain={onAskAgain && turn.question ? () => void onAskAgain(turn.question) : undefined}
          onAskLocally={onAskLocally && turn.question ? () => void onAskLocally(turn.question) : undefined}
        />
      )}
    </article>
  );
});

// The last run's end as the stream told it, for its question when the history has no record of
// it (a server that does not record outcomes), and the step limit the answer's row does not keep.
function withLiveOutcome(turns: Turn[], outcome: Outcome | undefined): Turn[] {
  const last = turns[turns.length - 1];
  const e = outcome?.event;
  if (!last || !e) return turns;
  let changed: Turn | undefined;
  if (e.event === 'done' && last.final && e.max_steps != null) changed = { ...last, final: { ...last.final, maxSteps: e.max_steps } };
  else if (last.unanswered?.kind === 'unknown') {
    if (e.event === 'stopped') changed = { ...last, unanswered: { kind: 'stopped' } };
    if (e.event === 'error') changed = { ...last, unanswered: { kind: 'failed', code: e.code, message: e.message } };
    if (e.event === 'auth_error') changed = { ...last, unanswered: { kind: 'refused', reason: e.reason, message: e.message } };
  }
  return changed ? [...turns.slice(0, -1), changed] : turns;
}

function Question({ text }: { text: string }) {
  const { t } = useI18n();
  return (
    <div className="question">
      <span className="visually-hidden">{t('ask.label')}: </span>
      {text}
    </div>
  );
}

// Each step is rendered once (memo), and only the last ones are kept in the page until asked: a
// run of hundreds of steps stays light.
function Steps({ steps, live }: { steps: StepData[]; live?: boolean }) {
  const { t } = useI18n();
  const [all, setAll] = useState(false);
  if (steps.length === 0) return null;
  const hidden = all ? 0 : Math.max(0, steps.length - VISIBLE_STEPS);
  return (
    <details className="steps" open={live || steps.length <= 3 ? true : undefined}>
      <summary>
        {t('run.stepsTitle')} · {t('run.steps', { n: steps.length })}
      </summary>
      {hidden > 0 && (
        <button type="button" className="link" onClick={() => setAll(true)}>
          {t('run.showAll', { n: steps.length })}
        </button>
      )}
      <ol className="step-list" start={hidden + 1}>
        {steps.slice(hidden).map((s, i) => (
          <Step key={hidden + i} step={s} />
        ))}
      </ol>
    </details>
  );
}

const Step = memo(function Step({ step }: { step: StepData }) {
  const { t } = useI18n();
  return (
    <li className="step">
      {step.text && <MarkdownText text={step.text} className="step-text" />}
      {step.tools.length > 0 && <p className="step-tools small muted">{t('run.tools', { names: step.tools.join(', ') })}</p>}
    </li>
  );
});

function elapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function LiveTurn({ run, engine, onStop }: { run: RunState; engine?: string; onStop: () => void }) {
  const { t } = useI18n();
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  const steps = useMemo(() => [...run.baseSteps, ...run.steps].map((text) => ({ text, tools: [] })), [run.baseSteps, run.steps]);
  return (
    <article className="turn live">
      <Question text={run.question} />
      <div className="progress" role="status">
        <span className="spinner" aria-hidden="true" />
        <strong>{run.stopping ? t('ask.stopping') : t('run.running')}</strong>
        <span className="step-count">{t('run.steps', { n: steps.length })}</span>
        <span>{t('run.toolCalls', { n: run.toolCalls })}</span>
        <span className="elapsed">{elapsed(now - run.startedAt)}</span>
        {run.reattached && <span className="muted small">{t('run.reattached')}</span>}
        {/* A stop takes effect between steps: a request already sent (to the service or a model) is waited for. */}
        {run.stopping && <span className="muted small stopping-note">{stoppingNote(engine, t)}</span>}
        <button type="button" className="danger stop" onClick={onStop} disabled={run.stopping}>
          {run.stopping ? t('ask.stopping') : t('ask.stop')}
        </button>
      </div>
      <Steps steps={steps} live />
    </article>
  );
}



function UnansweredView({ outcome, latest, onOpenSettings, onAskAgain, onAskLocally }: { outcome: Unanswered; latest: boolean; onOpenSettings: (section?: SettingsSection) => void; onAskAgain?: () => void; onAskLocally?: () => void }) {
  const { t, lang } = useI18n();
  const again = onAskAgain && (
    <button type="button" className="ask-again" onClick={onAskAgain}>
      {t('outcome.askAgain')}
    </button>
  );
  // Only the newest failure is announced; older ones are part of the history.
  const role = latest ? 'alert' : undefined;
  if (outcome.kind === 'stopped')
    return (
      <div className="notice outcome">
        <p>{t('run.stopped')}</p>
        {again}
      </div>
    );
  if (outcome.kind === 'unknown')
    return (
      <div className="notice outcome muted">
        <p>{t('outcome.unknown')}</p>
        {again}
      </div>
    );
  if (outcome.kind === 'refused') {
    const failure = authFailure(outcome.reason, lang);
    return (
      <div className="notice error outcome" role={role}>
        <strong>{failure.title}</strong>
        {failure.reason && <p>{failure.reason}</p>}
        <FailureHint failure={failure} onOpenSettings={onOpenSettings} />
        <OriginalMessage message={failureMessage(outcome.message, undefined, t)} code={`auth_error / ${outcome.reason ?? ''}`} />
        <div className="actions">
          <button type="button" onClick={() => onOpenSettings('registration')}>
            {t('error.auth.open')}
          </button>
          {again}
        </div>
      </div>
    );
  }
  const failure = errorFailure(outcome.code, outcome.message, lang);
  return (
    <div className="notice error outcome" role={role}>
      <strong>{failure.title}</strong>
      <FailureHint failure={failure} onOpenSettings={onOpenSettings} />
      <OriginalMessage message={failureMessage(outcome.message, outcome.code, t)} code={outcome.code} />
      {again}
      {offersLocal(outcome.code) && onAskLocally && (
        <button type="button" className="ask-locally" onClick={onAskLocally}>
          {t('outcome.askLocally')}
        </button>
      )}
    </div>
  );
}

// What to do next; "Settings" in it opens them where the failure is mended.
function FailureHint({ failure, onOpenSettings }: { failure: FailureText; onOpenSettings: (section?: SettingsSection) => void }) {
  const { lang } = useI18n();
  const pieces = hintPieces(failure.hint, lang);
  return (
    <p className="failure-hint">
      {pieces.before}
      {pieces.link && (
        <button type="button" className="link inline" onClick={() => onOpenSettings(failure.section)}>
          {pieces.link}
        </button>
      )}
      {pieces.after}
    </p>
  );
}

// The failure as the program or the service wrote it, beneath the words of the interface.
function OriginalMessage({ message, code }: { message?: string | null; code?: string | null }) {
  const { t } = useI18n();
  if (!message && !code) return null;
  return (
    <p className="small failure-original">
      {message && (
        <>
          <span className="muted-label">{t('error.original')}</span> <q>{message}</q>
        </>
      )}
      {message && code && ' · '}
      {code && t('error.code', { code })}
    </p>
  );
}

interface ComposerProps {
  project: Project;
  chat: Chat;
  empty: boolean;
  disabled: boolean;
  otherRun: boolean;
  running: boolean;
  stopping: boolean;
  error: string | null;
  onAsk: (q: string) => Promise<boolean>;
  onStop: () => void;
  onOpenRunning: () => void;
}

function Composer({ project, chat, empty, disabled, otherRun, running, stopping, error, onAsk, onStop, onOpenRunning }: ComposerProps) {
  const { t, lang } = useI18n();
  const [text, setText] = useDraft(chat.id);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const box = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    box.current?.focus();
  }, [chat.id]);

  useEffect(() => {
    if (!empty) return;
    let live = true;
    // The English forms are a chunk of their own, fetched beside the questions when needed.
    const forms = lang === 'en' ? import('./suggested').then((m) => m.default, () => ({}) as Record<string, string>) : Promise.resolve({} as Record<string, string>);
    Promise.all([api.suggestedQuestions(project.id), forms]).then(
      ([q, en]) => live && setSuggestions(q.slice(0, 4).map((text) => en[text] ?? text)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [empty, project.id, lang]);

  const submit = async (question: string) => {
    if (!question.trim() || disabled) return;
    if (await onAsk(question)) setText('');
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void submit(text);
  };

  return (
    <div className="composer-area">
      {empty && suggestions.length > 0 && (
        <div className="suggestions">
          <h3>{t('ask.suggested')}</h3>
          <ul>
            {suggestions.map((q) => (
              <li key={q}>
                <button type="button" onClick={() => void submit(q)} disabled={disabled}>
                  {q}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {error && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      {otherRun && !error && (
        <div className="notice busy-note" role="status">
          <p id="busy-reason">{t('ask.busyOther')}</p>
          <button type="button" onClick={onOpenRunning}>
            {t('ask.goRunning')}
          </button>
        </div>
      )}
      <form className="composer" onSubmit={onSubmit}>
        <label htmlFor="question" className="visually-hidden">
          {t('ask.label')}
        </label>
        <textarea
          id="question"
          ref={box}
          value={text}
          rows={2}
          placeholder={t('ask.placeholder')}
          aria-describedby={otherRun ? 'question-hint busy-reason' : 'question-hint'}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void submit(text);
            }
          }}
        />
        {running ? (
          <button type="button" className="danger" onClick={onStop} disabled={stopping}>
            {stopping ? t('ask.stopping') : t('ask.stop')}
          </button>
        ) : (
          <button type="submit" className="primary" disabled={disabled || !text.trim()} aria-describedby={otherRun ? 'busy-reason' : undefined}>
            {t('ask.send')}
          </button>
        )}
      </form>
      <p id="question-hint" className="composer-hint">
        {t('ask.hint')}
      </p>
    </div>
  );
}

function describeAskError(e: unknown, t: Translate): string {
  if (e instanceof ApiError) {
    const d = e.detail as Record<string, unknown>;
    if (e.code === 'INVESTIGATION_BUSY' && d && d.chat_title !== undefined)
      return t('ask.busyElsewhere', { chat: chatTitle(String(d.chat_title), t), project: String(d.project_name), steps: String(d.step_count ?? 0) });
    return e.message;
  }
  return t('error.network');
}
