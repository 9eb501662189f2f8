// One chat: its questions with their steps and answers, the live investigation, how the last
// run ended, and the question box.
import { memo, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { api, ApiError, type Chat, type Message, type Project, type Source, type SourceStatus } from '../api';
import { useI18n, type Translate } from '../i18n';
import { buildTurns, type Turn } from '../turns';
import type { Outcome, RunState } from '../useRun';
import { useSourcesStatus, type StatusesByAnswer } from '../sourceStatus';
import { Answer } from './Answer';

interface Props {
  project: Project;
  chat: Chat;
  messages: Message[] | null;
  run: RunState | null;
  otherRun: boolean;
  outcome?: Outcome;
  focusMessage?: number;
  onAsk: (question: string) => Promise<void>;
  onStop: () => void;
  onOpenSource: (source: Source, status?: SourceStatus) => void;
  onRate: () => void;
  onRegister: () => void;
}

const VISIBLE_STEPS = 40;

export function ChatView(props: Props) {
  const { project, chat, messages, run, outcome } = props;
  const { t } = useI18n();
  const turns = useMemo(() => buildTurns(messages ?? []), [messages]);
  const running = run !== null && run.chatId === chat.id;
  const shownTurns = running ? turns.filter((tn) => (tn.messageId ?? 0) <= run.sinceId) : turns;
  const endRef = useRef<HTMLDivElement>(null);
  const liveSteps = running ? run.baseSteps.length + run.steps.length : 0;

  // Follow the conversation as it grows, unless a searched message is to be shown.
  useEffect(() => {
    if (props.focusMessage) {
      const el = document.getElementById(`m${props.focusMessage}`);
      if (el) {
        el.scrollIntoView({ block: 'center' });
        el.classList.add('flash');
        return;
      }
    }
    endRef.current?.scrollIntoView({ block: 'end' });
  }, [messages, liveSteps, outcome, props.focusMessage]);

  const lastFinal = [...turns].reverse().find((tn) => tn.final);
  const citing = turns.filter((tn) => tn.final && tn.final.sources.length > 0 && tn.finalMessageId).map((tn) => tn.finalMessageId).join(',');
  const statuses = useSourcesStatus(chat.id, citing, project.is_demo);

  return (
    <div className="chat">
      <div className="turns" aria-live="polite" aria-busy={running}>
        {messages === null && <p className="muted">{t('common.loading')}</p>}
        {messages !== null && turns.length === 0 && !running && !outcome && !project.is_demo && (
          <div className="empty-chat">
            <h2>{t('chat.emptyTitle', { project: project.name || project.path })}</h2>
            <p>{t('chat.emptyBody')}</p>
          </div>
        )}
        {shownTurns.map((turn) => (
          <TurnView
            key={turn.key}
            turn={turn}
            onOpenSource={props.onOpenSource}
            statuses={statuses}
            rating={turn === lastFinal ? chat.rating : undefined}
            onRate={turn === lastFinal && chat.session_id ? props.onRate : undefined}
          />
        ))}
        {running && <LiveTurn run={run} onStop={props.onStop} />}
        {!running && outcome && <OutcomeView outcome={outcome} onRegister={props.onRegister} />}
        <div ref={endRef} />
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
        running={running}
        stopping={running && run.stopping}
        onAsk={props.onAsk}
        onStop={props.onStop}
      />
      )}
    </div>
  );
}

const TurnView = memo(function TurnView({ turn, onOpenSource, statuses, rating, onRate }: { turn: Turn; onOpenSource: (s: Source, status?: SourceStatus) => void; statuses: StatusesByAnswer | null; rating?: number | null; onRate?: () => void }) {
  return (
    <article className="turn" id={turn.messageId ? `m${turn.messageId}` : undefined}>
      {turn.question && <Question text={turn.question} />}
      <Steps steps={turn.steps} />
      {turn.final && (
        <div id={turn.finalMessageId ? `m${turn.finalMessageId}` : undefined}>
          <Answer final={turn.final} onOpenSource={onOpenSource} statuses={turn.finalMessageId ? statuses?.get(turn.finalMessageId) : undefined} rating={rating} onRate={onRate} />
        </div>
      )}
    </article>
  );
});

function Question({ text }: { text: string }) {
  const { t } = useI18n();
  return (
    <div className="question">
      <span className="visually-hidden">{t('ask.label')}: </span>
      {text}
    </div>
  );
}

// Steps are plain text, each rendered once (memo), and only the last ones are kept in the page
// until asked: a run of hundreds of steps stays light.
function Steps({ steps, live }: { steps: string[]; live?: boolean }) {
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
          <Step key={hidden + i} text={s} />
        ))}
      </ol>
    </details>
  );
}

const Step = memo(function Step({ text }: { text: string }) {
  return <li className="step">{text}</li>;
});

function elapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function LiveTurn({ run, onStop }: { run: RunState; onStop: () => void }) {
  const { t } = useI18n();
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  const steps = useMemo(() => [...run.baseSteps, ...run.steps], [run.baseSteps, run.steps]);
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
        {/* A stop takes effect between steps: a request to the service already sent is waited for. */}
        {run.stopping && <span className="muted small stopping-note">{t('run.stoppingAfterReply')}</span>}
        <button type="button" className="danger stop" onClick={onStop} disabled={run.stopping}>
          {run.stopping ? t('ask.stopping') : t('ask.stop')}
        </button>
      </div>
      <Steps steps={steps} live />
    </article>
  );
}

export function nextStepHint(code: string | undefined, t: Translate): string {
  if (!code) return t('error.next.crash');
  if (code === 'DROVALE_TIMEOUT') return t('error.next.timeout');
  if (code === 'DROVALE_UNREACHABLE') return t('error.next.unreachable');
  if (code === 'DROVALE_PROTOCOL_ERROR') return t('error.next.protocol');
  return t('error.next.generic');
}

function OutcomeView({ outcome, onRegister }: { outcome: Outcome; onRegister: () => void }) {
  const { t } = useI18n();
  const e = outcome.event;
  if (e.event === 'stopped') return <p className="notice">{t('run.stopped')}</p>;
  if (e.event === 'lost') return <p className="notice warning">{t('run.lost')}</p>;
  if (e.event === 'done') {
    // The stored answer is shown with its turn; only what the frame alone carries is added.
    if (!e.forced) return null;
    const reason = e.forced === 'max_steps' && e.max_steps != null ? t('answer.forcedLimit', { n: String(e.max_steps) }) : e.forced;
    return <p className="notice warning">{t('answer.forced', { reason })}</p>;
  }
  if (e.event === 'auth_error')
    return (
      <div className="notice error" role="alert">
        <strong>{t('error.auth.title')}</strong>
        <p>{e.message}</p>
        <p className="small">{t('error.code', { code: `auth_error / ${e.reason}` })}</p>
        <p>{t('error.auth.next')}</p>
        <button type="button" onClick={onRegister}>
          {t('error.auth.open')}
        </button>
      </div>
    );
  return (
    <div className="notice error" role="alert">
      <strong>{t('error.title')}</strong>
      <p>{e.message}</p>
      {e.code && <p className="small">{t('error.code', { code: e.code })}</p>}
      <p>{nextStepHint(e.code, t)}</p>
    </div>
  );
}

function Composer({ project, chat, empty, disabled, running, stopping, onAsk, onStop }: { project: Project; chat: Chat; empty: boolean; disabled: boolean; running: boolean; stopping: boolean; onAsk: (q: string) => Promise<void>; onStop: () => void }) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const box = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    setError(null);
    box.current?.focus();
  }, [chat.id]);

  useEffect(() => {
    if (!empty) return;
    let live = true;
    api.suggestedQuestions(project.id).then((q) => live && setSuggestions(q.slice(0, 4)), () => undefined);
    return () => {
      live = false;
    };
  }, [empty, project.id]);

  const submit = async (question: string) => {
    if (!question.trim() || disabled) return;
    setError(null);
    try {
      await onAsk(question);
      setText('');
    } catch (e) {
      setError(describeAskError(e, t));
    }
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
          aria-describedby="question-hint"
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
          <button type="submit" className="primary" disabled={disabled || !text.trim()}>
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
      return t('ask.busyElsewhere', { chat: String(d.chat_title), project: String(d.project_name), steps: String(d.step_count ?? 0) });
    return e.message;
  }
  return t('error.network');
}
